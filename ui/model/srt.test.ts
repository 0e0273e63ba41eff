import { describe, expect, it } from "vitest";
import { seeded } from "../test/seeded";
import { parseSrt, parseSrtTime, toSrt } from "./srt";

const plain = "1\n00:00:01,000 --> 00:00:02,500\n你好\n\n2\n00:00:03,000 --> 00:00:04,000\n世界\n";
const plainCues = [
  { start: 1, end: 2.5, text: "你好" },
  { start: 3, end: 4, text: "世界" },
];

describe("parseSrt", () => {
  it.each([
    { what: "plain file", text: plain, want: plainCues },
    { what: "byte-order mark and CR LF", text: "\uFEFF" + plain.replace(/\n/g, "\r\n"), want: plainCues },
    { what: "lone CR line ends", text: plain.replace(/\n/g, "\r"), want: plainCues },
    {
      what: "missing cue number, and a number line saying anything",
      text: "00:00:01,000 --> 00:00:02,000\na\n\nxyz\n00:00:03,000 --> 00:00:04,000\nb\n",
      want: [
        { start: 1, end: 2, text: "a" },
        { start: 3, end: 4, text: "b" },
      ],
    },
    {
      what: "two text lines joined with a blank",
      text: "1\n00:00:01,000 --> 00:00:02,000\n  第一行 \n第二行  \n",
      want: [{ start: 1, end: 2, text: "第一行  第二行" }],
    },
    {
      what: "a time line without text is skipped",
      text: "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
      want: [{ start: 3, end: 4, text: "b" }],
    },
    {
      what: "a line of blanks ends a block",
      text: "1\n00:00:01,000 --> 00:00:02,000\na\n \n2\n00:00:03,000 --> 00:00:04,000\nb\n",
      want: [
        { start: 1, end: 2, text: "a" },
        { start: 3, end: 4, text: "b" },
      ],
    },
    {
      what: "full stop and comma, short fields, position hints",
      text: "1\n1:2:3.4 --> 00:00:05,5 X1:10 Y1:20\nx\n",
      want: [{ start: 3723.4, end: 5.5, text: "x" }],
    },
    {
      what: "blocks without a time line are ignored; runs of empty lines separate",
      text: "stray\n\n\n\n1\n00:00:09,000 --> 00:00:10,000\nlate\n\n\n2\n00:00:01,000 --> 00:00:02,000\nearly\n\n42\n",
      want: [
        { start: 1, end: 2, text: "early" },
        { start: 9, end: 10, text: "late" },
      ],
    },
    {
      what: "further arrows are ignored; equal starts keep file order",
      text: "00:00:01,000 --> 00:00:02,000 --> junk\nfirst\n\n00:00:01,000 --> 00:00:03,000\nsecond\n",
      want: [
        { start: 1, end: 2, text: "first" },
        { start: 1, end: 3, text: "second" },
      ],
    },
    { what: "empty text", text: "", want: [] },
  ])("$what", ({ text, want }) => {
    expect(parseSrt(text)).toEqual(want);
  });

  it.each([
    ["nothing after the arrow", "1\n00:00:01,000 -->\na\n", "第 2 行：时间格式不对: "],
    ["a malformed start", "1\n00:01,000 --> 00:00:02,000\na\n", "第 2 行：时间格式不对: 00:01,000 "],
    ["a bad time in a later block", plain + "\n3\n00:00:05 --> 00:00:06,000\nc\n", "第 10 行：时间格式不对: 00:00:05 "],
  ])("aborts on %s", (_, text, message) => {
    expect(() => parseSrt(text)).toThrow(new Error(message));
  });
});

// A file as subtitle tools write it, and the ways other tools vary it. Every variant must read as
// the same separate cues.
const film = [
  "1",
  "00:00:01,200 --> 00:00:03,450",
  "今天我们去海边",
  "",
  "2",
  "00:00:03,900 --> 00:00:06,100",
  "天气很好",
  "风也不大",
  "",
  "3",
  "00:00:06,500 --> 00:00:08,000",
  "— 你带伞了吗？",
  "",
  "4",
  "00:01:02,003 --> 00:01:04,560",
  "Let's go -- now!",
  "",
  "5",
  "01:00:00,000 --> 01:00:02,500",
  "完",
  "",
];
const filmCues = [
  { start: 1.2, end: 3.45, text: "今天我们去海边" },
  { start: 3.9, end: 6.1, text: "天气很好 风也不大" },
  { start: 6.5, end: 8, text: "— 你带伞了吗？" },
  { start: 62.003, end: 64.56, text: "Let's go -- now!" },
  { start: 3600, end: 3602.5, text: "完" },
];
const sepLines = (sep: string) => film.map((l) => (l === "" ? sep : l));

describe("parseSrt of a real file's variants", () => {
  it.each([
    ["as written", film.join("\n")],
    ["a blank on every separator line", sepLines(" ").join("\n")],
    ["tabs and ideographic blanks on separator lines, CR LF", "\uFEFF" + sepLines("\t \u3000").join("\r\n")],
    ["several separator lines, some with blanks", sepLines("\n  \n").join("\n")],
    ["trailing blanks on number and time lines", film.map((l) => (/^[\d:,> -]+$/.test(l) ? l + "  " : l)).join("\n")],
    ["no final line feed", film.join("\n").trimEnd()],
  ])("%s", (_, text) => {
    expect(parseSrt(text)).toEqual(filmCues);
  });

  it("skips a time line without text and keeps the block after it", () => {
    for (const sep of ["", " ", "\t"]) {
      const lines = sepLines(sep);
      lines.splice(lines.indexOf("天气很好"), 2); // cue 2 loses both its text lines
      expect(parseSrt(lines.join("\n"))).toEqual([filmCues[0], ...filmCues.slice(2)]);
    }
  });

  it("refuses a malformed time naming its line", () => {
    const lines = sepLines(" ");
    lines[film.indexOf("00:01:02,003 --> 00:01:04,560")] = "00:01:02 --> 00:01:04,560";
    expect(() => parseSrt(lines.join("\r\n"))).toThrow(new Error("第 15 行：时间格式不对: 00:01:02 "));
  });
});

describe("parseSrtTime", () => {
  it.each([
    ["00:00:00,5", 0.5],
    ["00:00:00,500", 0.5],
    ["  01:02:03.004  ", 3723.004],
    ["100:00:00,000", 360000],
    ["x 0:0:1,25 y", 1.25],
  ])("%j is %s s", (s, want) => {
    expect(parseSrtTime(s)).toBeCloseTo(want, 9);
  });

  it("names the side untrimmed", () => {
    expect(() => parseSrtTime(" 1:2:3 ")).toThrow(new Error("时间格式不对:  1:2:3 "));
  });
});

describe("toSrt", () => {
  it.each([
    [[{ start: 3723.4, end: 3725, text: "a" }], "1\n01:02:03,400 --> 01:02:05,000\na\n"],
    [[{ start: 0.9995, end: 1.0004, text: "b" }], "1\n00:00:01,000 --> 00:00:01,000\nb\n"],
    [
      [
        { start: 0, end: 1, text: "x" },
        { start: 360000, end: 360001.5, text: "y" },
      ],
      "1\n00:00:00,000 --> 00:00:01,000\nx\n\n2\n100:00:00,000 --> 100:00:01,500\ny\n",
    ],
    [[], ""],
  ])("%j", (cues, want) => {
    expect(toSrt(cues)).toBe(want);
  });

  it("reads back what it wrote, to the millisecond", () => {
    const rand = seeded(12345);
    const alphabet = ["字", "幕", "a", "Z", "7", "，", "!", " ", "-", ">", "é"];
    for (let round = 0; round < 200; round++) {
      const cues = [];
      let t = rand() * 10;
      for (let i = Math.floor(rand() * 8); i > 0; i--) {
        const start = t;
        const end = start + rand() * 5;
        t = end + rand() * 2;
        let text = "";
        for (let n = Math.floor(rand() * 12); n > 0; n--) text += alphabet[Math.floor(rand() * alphabet.length)];
        cues.push({ start, end, text });
      }
      const back = parseSrt(toSrt(cues));
      const ms = (s: number) => Math.round(s * 1000);
      const expected = cues
        .filter((c) => c.text.trim() !== "")
        .map((c) => ({ start: ms(c.start), end: ms(c.end), text: c.text.trim() }));
      expect(back.map((c) => ({ start: ms(c.start), end: ms(c.end), text: c.text }))).toEqual(expected);
    }
  });
});
