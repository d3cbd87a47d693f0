// Picks the transport for this page before anything else runs (imported first by main.tsx).
export {};
