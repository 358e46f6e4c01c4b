// The backdrop of floating panels: blurred where the engine composites on the GPU; in software a
// blur under a panel is redrawn with every picture, so the panel keeps only its translucent fill.
export const FROSTED = "backdrop-blur-sm software:backdrop-filter-none";
