// A widget's canvases (klinecharts 10.0.2 DrawWidget: _mainCanvas, _overlayCanvas) and the library's Canvas
// fields: _ctx, _width/_height (css px), _pixelWidth/_pixelHeight (device px), _listener (its repaint),
// _requestAnimationId (-1 with no repaint waiting), _resizePending and _destroyed.
import type { LibraryCanvas, PaneWidget, Size } from "./shapes";

interface CanvasFields {
  _ctx: CanvasRenderingContext2D;
  _destroyed: boolean;
  _listener: () => void;
  _requestAnimationId: number;
  _resizePending: boolean;
  _width: number;
  _height: number;
  _pixelWidth: number;
  _pixelHeight: number;
}

interface WidgetFields {
  _mainCanvas: LibraryCanvas;
  _overlayCanvas: LibraryCanvas;
}

const NO_FRAME = -1;
const fields = (cv: LibraryCanvas) => cv as unknown as CanvasFields;

/** The canvas the widget's figures are painted on. */
export function mainCanvas(main: PaneWidget): LibraryCanvas {
  return (main as unknown as WidgetFields)._mainCanvas;
}

/** The canvas the widget's legends, overlays and crosshair are painted on. */
export function overlayCanvas(main: PaneWidget): LibraryCanvas {
  return (main as unknown as WidgetFields)._overlayCanvas;
}

/** The canvas is painted, of the widget's size, with no repaint of its own waiting. */
export function canvasReady(cv: LibraryCanvas | undefined, main: PaneWidget): boolean {
  const b = main.getBounding();
  const c = cv as unknown as CanvasFields | undefined;
  return !!(c && c._ctx && !c._destroyed && typeof c._listener === "function" && c._requestAnimationId === NO_FRAME
    && !c._resizePending && c._width === b.width && c._height === b.height && c._pixelWidth > 0 && c._pixelHeight > 0);
}

export function canvasContext(cv: LibraryCanvas): CanvasRenderingContext2D {
  return fields(cv)._ctx;
}

/** The canvas's size in css px and in device px. */
export function canvasSize(cv: LibraryCanvas): Size & { pixelWidth: number; pixelHeight: number } {
  const c = fields(cv);
  return { width: c._width, height: c._height, pixelWidth: c._pixelWidth, pixelHeight: c._pixelHeight };
}

/** The library's own repaint of the canvas, done now. */
export function repaintCanvas(cv: LibraryCanvas): void {
  const c = fields(cv);
  const ctx = c._ctx;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, c._pixelWidth, c._pixelHeight);
  ctx.save();
  ctx.scale(c._pixelWidth / c._width, c._pixelHeight / c._height);
  try {
    c._listener();
  } finally {
    ctx.restore();
  }
}

const watched = new WeakSet<LibraryCanvas>();

/** Runs `before` ahead of every repaint of the canvas, ours included; set up once a canvas. */
export function watchRepaints(cv: LibraryCanvas, before: () => void): void {
  if (watched.has(cv)) return;
  watched.add(cv);
  const c = fields(cv);
  const listener = c._listener;
  c._listener = () => {
    before();
    return listener();
  };
}

const overlayWatched = new WeakSet<PaneWidget>();

/** Runs `before` ahead of every paint of the widget's overlay canvas, ours included; set up once a widget. */
export function watchOverlayPaints(main: PaneWidget, before: () => void): void {
  if (overlayWatched.has(main)) return;
  overlayWatched.add(main);
  const updateOverlay = main.updateOverlay;
  main.updateOverlay = (ctx: unknown) => {
    before();
    return updateOverlay.call(main, ctx);
  };
}
