// The back end's commands as typed calls: the name from the command table, the arguments and the answer typed by
// it. Calls go through `invoke` of ./ipc, so preview mode and test stand-ins of that module apply here too.
import type { AnswerOf, ArgsParam, CommandName } from "../bridge/commands";
import { invoke as send } from "./ipc";

/** Runs a back-end command; rejects with the command's message text (a string). */
export function invoke<N extends CommandName>(name: N, ...args: ArgsParam<N>): Promise<AnswerOf<N>> {
  return send<AnswerOf<N>>(name, args[0] ?? {});
}
