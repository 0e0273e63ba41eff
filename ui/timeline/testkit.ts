// A stand-in for the player that records what the timeline and the cue list ask of it.
import type { PlayerPort } from "./ports";

export interface FakePlayer extends PlayerPort {
  time: number;
  duration: number;
  playing: boolean;
  calls: string[];
}

export function fakePlayer(time = 0, duration = 1000): FakePlayer {
  const listeners = new Set<(t: number) => void>();
  const p: FakePlayer = {
    time,
    duration,
    playing: false,
    calls: [],
    seek(t: number) {
      p.time = Math.min(Math.max(t, 0), p.duration);
      p.calls.push(`seek ${+p.time.toFixed(6)}`);
      for (const fn of listeners) fn(p.time);
    },
    play(stopAt?: number) {
      p.playing = true;
      p.calls.push(stopAt === undefined ? "play" : `play ${stopAt}`);
    },
    pause() {
      p.playing = false;
      p.calls.push("pause");
    },
    toggle() {
      p.playing = !p.playing;
      p.calls.push("toggle");
    },
    refresh() {
      p.calls.push("refresh");
    },
    onTime(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  return p;
}
