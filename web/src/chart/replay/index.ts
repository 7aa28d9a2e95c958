// Bar replay: the toolbar button, the pick hint and the replay bar, and the frames the pane shows while it runs.
export { ReplayBar, ReplayButton, ReplayHint } from "./ReplayControls";
export { barsUpTo, planReplayFrame, ReplayMode, showReplayFrame } from "./replay";
export { useReplay, useReplayPick } from "./useReplay";
