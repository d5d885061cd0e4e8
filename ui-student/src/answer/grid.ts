export const GRID_COLOURS = ['#0d837a', '#b85a0a', '#5b5fc7', '#c2185b', '#4a7a28', '#7d5f54', '#00737e', '#b45309']
export const gridColour = (i: number) => GRID_COLOURS[((i % 8) + 8) % 8]
