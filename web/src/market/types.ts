// The back end's records are declared beside the command table in ../bridge/records; this path is kept for the
// many files that read them from here.
export * from "../bridge/records";
