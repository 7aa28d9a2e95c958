import { describe, expect, it } from "vitest";
import { builtinIndicatorId, clearSlot, type SlotChart } from "./slots";

function recorder(failOn = -1) {
  const calls: string[] = [];
  const chart: SlotChart = {
    removeIndicator(f) {
      calls.push(`ind ${JSON.stringify(f)}`);
      if (calls.length === failOn) throw new Error("not there");
      return true;
    },
    removeOverlay(f) {
      calls.push(`ovl ${JSON.stringify(f)}`);
      return true;
    },
  };
  return { chart, calls };
}

const common = (n: number) => [
  `ind {"paneId":"candle_pane","name":"vaneCustom${n}"}`,
  `ind {"paneId":"vaneOscPane${n}","name":"vaneOsc${n}"}`,
];
const groups = (n: number) => ["vaneMarks", "vaneHlines", "vaneBox", "vaneLabel", "vaneTable"].map((g) => `ovl {"groupId":"${g}${n}"}`);

describe("clearSlot", () => {
  it.each([
    [undefined, []],
    ["VRVP", ['ovl {"groupId":"volumeProfile_7"}']],
    ["SVP", ['ovl {"groupId":"sessionVolumeProfile_7"}']],
    ["MA", [`ind {"paneId":"candle_pane","id":"${builtinIndicatorId(7)}"}`, 'ind {"paneId":"vaneBuiltinPane7","name":"MA"}']],
  ])("slot 7 with %s removes only slot 7's objects, in order", (native, middle) => {
    const { chart, calls } = recorder();
    clearSlot(chart, 7, native);
    expect(calls).toEqual([...common(7), ...middle, ...groups(7)]);
  });

  it("goes on past a failing removal", () => {
    const { chart, calls } = recorder(1);
    clearSlot(chart, 0, "RSI");
    expect(calls).toHaveLength(2 + 2 + 5);
  });
});
