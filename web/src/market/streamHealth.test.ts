import { describe, expect, it } from "vitest";
import { downFeeds, EMPTY_HEALTH, feedDownFor, feedDownText, healthReducer, type HealthAction, type StreamHealth } from "./streamHealth";

const run = (actions: HealthAction[], from: StreamHealth = EMPTY_HEALTH) => actions.reduce(healthReducer, from);
const use = (key: string, event = key.includes(":") ? "alpaca-stream" : "databento-stream"): HealthAction => ({ type: "use", event, key });
const release = (key: string, event = key.includes(":") ? "alpaca-stream" : "databento-stream"): HealthAction => ({ type: "release", event, key });
const report = (payload: unknown, event = "databento-stream"): HealthAction => ({ type: "report", event, payload });
const real = (key: string, r = true): HealthAction => ({ type: "history", key, real: r });

describe("stream health", () => {
  it.each<[string, HealthAction[], Record<string, boolean>, string[]]>([
    ["nothing reported yet is not down", [real("ES.v.0"), use("ES.v.0")], { "ES.v.0": false }, []],
    ["a down report stales every key on that feed", [real("ES.v.0"), real("CL.v.0"), use("ES.v.0"), use("CL.v.0"), report("down")],
      { "ES.v.0": true, "CL.v.0": true }, ["databento-stream"]],
    ["up brings it back", [real("ES.v.0"), use("ES.v.0"), report("down"), report("up")], { "ES.v.0": false }, []],
    ["any payload but up is down", [real("ES.v.0"), use("ES.v.0"), report("up"), report("reconnecting")], { "ES.v.0": true }, ["databento-stream"]],
    ["a key on synthetic bars is not stale", [real("ES.v.0", false), use("ES.v.0"), report("down")], { "ES.v.0": false }, []],
    ["a key's real history arriving after the report makes it stale", [use("ES.v.0"), report("down"), real("ES.v.0")], { "ES.v.0": true }, ["databento-stream"]],
    ["a key nobody subscribes is not stale", [real("ES.v.0"), report("down")], { "ES.v.0": false }, []],
    ["the last of two subscriptions keeps it stale", [real("ES.v.0"), use("ES.v.0"), use("ES.v.0"), report("down"), release("ES.v.0")],
      { "ES.v.0": true }, ["databento-stream"]],
    ["both released, nothing is stale", [real("ES.v.0"), use("ES.v.0"), use("ES.v.0"), report("down"), release("ES.v.0"), release("ES.v.0")],
      { "ES.v.0": false }, []],
    ["the other feed's report leaves a key alone", [real("ES.v.0"), real("stock:AAPL"), use("ES.v.0"), use("stock:AAPL"), report("down", "alpaca-stream")],
      { "ES.v.0": false, "stock:AAPL": true }, ["alpaca-stream"]],
    ["a stray release cannot go below none", [real("ES.v.0"), release("ES.v.0"), use("ES.v.0"), report("down")], { "ES.v.0": true }, ["databento-stream"]],
  ])("%s", (_, actions, keys, feeds) => {
    const s = run(actions);
    expect(Object.fromEntries(Object.keys(keys).map((k) => [k, feedDownFor(s, k)]))).toEqual(keys);
    expect(downFeeds(s)).toEqual(feeds);
  });

  it("answers the same state when nothing changes, so nobody is told", () => {
    const s = run([real("ES.v.0"), use("ES.v.0"), report("down")]);
    for (const a of [report("down"), report("off"), real("ES.v.0"), release("NQ.v.0")]) expect(healthReducer(s, a)).toBe(s);
  });

  it("names the feeds in its tooltip", () => {
    expect(feedDownText(["databento-stream"])).toBe("The futures feed is down: prices are stale until it reconnects");
    expect(feedDownText(["alpaca-stream", "databento-stream"])).toBe("The stock and futures feeds are down: prices are stale until they reconnect");
  });
});
