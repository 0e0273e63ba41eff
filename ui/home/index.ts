// The home page module; the controller lives in home.ts.
export * from "./home";
