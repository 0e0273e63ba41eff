// The text style record shared by subtitles and free text items, with its defaults. The draft
// owns it; the renderer only reads it.
// Sizes are relative to the frame so one style gives the same picture at any resolution.

export interface TextBackground {
  on: boolean;
  color: string;
  opacity: number;
  radius: number;
  padX: number;
  padY: number;
  offX?: number;
  offY?: number;
}

export interface TextShadow {
  on: boolean;
  color: string;
  opacity: number;
  blur: number;
  distance: number;
  angle: number;
}

export type TextAlign = "left" | "center" | "right";

export interface Style {
  fontFamily: string;
  fontSizeRel: number;
  color: string;
  strokeOn?: boolean;
  strokeColor: string;
  strokeRel: number;
  strokeOpacity?: number;
  x: number;
  y: number;
  maxWidthRel: number;
  lineSpacing: number;
  letterSpacing: number;
  scale?: number;
  rotation?: number;
  align?: TextAlign;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  bg?: TextBackground;
  shadow?: TextShadow;
}

/** Family under which the built-in calligraphy font is registered and stored. */
export const subtitleFontFamily = "VMMorvessa";

export const defaultBg: TextBackground = {
  on: false,
  color: "#000000",
  opacity: 0.5,
  radius: 0.3,
  padX: 0.2,
  padY: 0.1,
  offX: 0.5,
  offY: 0.5,
};

export const defaultSubtitleStyle: Style = {
  fontFamily: subtitleFontFamily,
  fontSizeRel: 52 / 720,
  color: "#AA4936",
  strokeColor: "#FFFFFF",
  strokeRel: 0.1,
  x: 0,
  y: -318 / 360,
  maxWidthRel: 0.82,
  lineSpacing: 0.02,
  letterSpacing: 0,
};

/** Font px at 1080 frame rows per unit of the inspector's size field. */
export const sizeUnitPx = 78 / 7;

export const defaultTextStyle: Style = {
  ...defaultSubtitleStyle,
  fontFamily: "PingFang SC",
  fontSizeRel: (15 * sizeUnitPx) / 1080,
  color: "#FFFFFF",
  x: 0,
  y: 0,
  strokeOn: false,
};
