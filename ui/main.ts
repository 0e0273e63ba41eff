// Entry module: hands the page's initialisers to the start-up, which runs them in its fixed order.
// Each later subsystem adds its functions to this record as it lands (see StartupWiring).
import { ensureSubtitleFont } from "./playback/fonts";
import { dispatchSelftest, rejectConfig } from "./selftest/dispatch";
import { startup } from "./shell/startup";

void startup({
  ensureSubtitleFont,
  runSelftest: (suite, config) => dispatchSelftest(suite, config),
  rejectSelftest: (message) => rejectConfig(message),
});
