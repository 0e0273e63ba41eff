import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

const root = resolve(__dirname, "ui");

export default defineConfig({
  root,
  publicDir: resolve(root, "public"),
  base: "/",
  build: {
    outDir: resolve(__dirname, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // WebKitGTK 2.50 runs modern JavaScript; no legacy transforms needed.
    target: "es2022",
    rollupOptions: { input: { index: resolve(root, "index.html") } },
  },
  server: { port: 1420, strictPort: true, host: "localhost" },
  test: {
    root: __dirname,
    include: ["ui/**/*.test.ts", "tools/**/*.test.ts"],
    environment: "happy-dom",
    // Deadlines, not speed limits: some tests run thousands of edits and a busy machine may
    // give them a fraction of a core.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
