// The chart pane's symbol box is the workspace's symbol search box without watchlist stars.
export { SymbolSearch as SymbolPicker, type SymbolSearchProps as SymbolPickerProps } from "./SymbolSearch";
