import type { Candle } from "../bridge/records";

export type { Candle };

export type InputValue = number | boolean | string;

export interface RunOptions {
  /** Bars of other instruments, one per input bar, for `symbol`. */
  symbols?: Record<string, Candle[]>;
  /** Order-flow delta per input bar. */
  delta?: number[];
  /** Values the user set for declared inputs. */
  inputs?: Record<string, InputValue>;
  /** UTC offset of the chart's time zone in hours. */
  tz?: number;
}

export interface LinePlot {
  kind: "line";
  data: number[];
  color: string;
  width: number;
}
export interface ShapeMark {
  index: number;
  text: string;
}
export interface ShapePlot {
  kind: "shape";
  marks: ShapeMark[];
  color: string;
  position: "above" | "below";
}
export interface HlinePlot {
  kind: "hline";
  value: number;
  color: string;
}
export interface HistPlot {
  kind: "hist";
  data: number[];
  color: string;
  base: number;
}
export interface BoxPlot {
  kind: "box";
  from: number;
  to: number;
  top: number;
  bottom: number;
  color: string;
  opacity: number;
}
export interface LabelPlot {
  kind: "label";
  index: number;
  y: number;
  text: string;
  color: string;
  position: "above" | "below";
}
export type TableCorner = "top-left" | "top-right" | "bottom-left" | "bottom-right";
export type TableRow = [string, string] | [string, string, string];
export interface TablePlot {
  kind: "table";
  rows: TableRow[];
  corner: TableCorner;
  color: string;
}
export type PlotRecord = LinePlot | ShapePlot | HlinePlot | HistPlot | BoxPlot | LabelPlot | TablePlot;

export interface InputDecl {
  name: string;
  value: InputValue;
  default: InputValue;
  type: "number" | "boolean" | "string";
  min?: number;
  max?: number;
  step?: number;
  options?: string[];
  group?: string;
}

export interface ScriptResult {
  plots: PlotRecord[];
  error: string | null;
  separate: boolean;
  inputs: InputDecl[];
  name?: string;
}

/** The worker's reply; it travels by structured copy, so NaN survives. */
export interface RunReply {
  id: number;
  result: ScriptResult;
}

export function emptyResult(error: string | null = null): ScriptResult {
  return { plots: [], error, separate: false, inputs: [] };
}
