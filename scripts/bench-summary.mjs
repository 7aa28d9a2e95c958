// Prints the summary lines of `make bench`: every line a benchmark wrote that names its goal, and for the page's
// vitest benchmarks the ratio of each measured case to its group's reference case with the file's stated goal.
//   node scripts/bench-summary.mjs LOG_DIR [VITEST_JSON]
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const [dir, vitestJson] = process.argv.slice(2);
console.log("\n==== benchmark summary ====");
for (const f of readdirSync(dir).filter((f) => f.endsWith(".log")).sort()) {
  const name = f.replace(/\.log$/, "");
  const lines = readFileSync(join(dir, f), "utf8").split("\n").filter((l) => /\bgoal\b/i.test(l) && /ratio|x\b|×/i.test(l));
  if (lines.length === 0) console.log(`${name}: no ratio line with a goal (see its output above)`);
  for (const l of lines) console.log(`${name}: ${l.trim()}`);
}
if (vitestJson && existsSync(vitestJson)) {
  const data = JSON.parse(readFileSync(vitestJson, "utf8"));
  for (const file of data.files ?? []) {
    const src = existsSync(file.filepath) ? readFileSync(file.filepath, "utf8") : "";
    const goal = /Goal[^:]*:\s*([^.\n]*(?:\n\/\/[^.\n]*)?)/.exec(src)?.[1]?.replace(/\n\/\/\s*/g, " ").trim() ?? "see the file";
    const short = file.filepath.replace(/^.*\/src\//, "");
    for (const g of file.groups ?? []) {
      const ref = g.benchmarks.find((b) => /\breference\b/i.test(b.name));
      for (const b of g.benchmarks) {
        if (b === ref) continue;
        const ratio = ref ? (b.mean / ref.mean).toFixed(2) : "n/a";
        console.log(`${short}: ${g.fullName.replace(/^.*> /, "")}: ${b.name} ratio ${ratio} vs reference (goal: ${goal})`);
      }
    }
  }
}
