// The page's house rules, checked by `make lint`: typed TypeScript without `any` (the chart library's untyped
// internals are reached only inside its wall), imports that only go down the page's layers, and no import cycles.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";
import { importX, createNodeResolver } from "eslint-plugin-import-x";

// The only files that may use `any`: they wrap the chart library's untyped internals.
const CHART_LIBRARY_WALL = "src/chart/library/internals/**";

// The page's folders from the bottom up, as the README lays them out: a folder may import those before it,
// never one after it.
const LAYERS = [
  "bridge",
  "app",
  "market",
  "ui",
  "script",
  "trading",
  "chart",
  "panels",
  "desk",
  "settings",
  "warroom",
  "workspace",
];

const upwardImports = LAYERS.slice(0, -1).map((layer, i) => ({
  target: `./src/${layer}`,
  from: LAYERS.slice(i + 1).map((above) => `./src/${above}`),
  message: `${layer}/ stands below these folders and may not import them.`,
}));

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**", "e2e/**", "public/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".json"] })],
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // TypeScript already rejects unknown names.
      "no-undef": "off",
      // Flags the `let ok = false; try { ok = ... } catch { ok = false; }` guard the page uses on purpose.
      "no-useless-assignment": "off",
      // A leading underscore marks a name kept on purpose, as the compiler's own unused checks read it.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
      "@typescript-eslint/no-explicit-any": "error",
      "import-x/no-restricted-paths": ["error", { zones: upwardImports }],
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
    },
  },
  {
    files: [CHART_LIBRARY_WALL],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
