import { describe, expect, it } from "vitest";
import { inkBox } from "./subimages";

describe("the inked box of a text image", () => {
  const inked = (points: Array<[number, number]>) => (x: number, y: number) => (points.some(([a, b]) => a === x && b === y) ? 9 : 0);
  it.each<[string, Array<[number, number]>, ReturnType<typeof inkBox>]>([
    ["nothing drawn", [], null],
    ["one pixel, widened by the margin to even edges", [[51, 31]], { x: 42, y: 22, w: 18, h: 18 }],
    ["ink in the corners takes the whole frame", [[0, 0], [99, 79]], { x: 0, y: 0, w: 100, h: 80 }],
    ["near the far edge, kept inside the frame", [[97, 77]], { x: 88, y: 68, w: 12, h: 12 }],
    ["two strokes", [[20, 40], [70, 44]], { x: 12, y: 32, w: 68, h: 22 }],
  ])("%s", (_, points, box) => {
    expect(inkBox(inked(points), 100, 80)).toEqual(box);
  });
});
