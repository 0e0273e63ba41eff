// Entry module: hands the page's initialisers to the start-up, which runs them in its fixed order.
// Each later subsystem adds its functions to this record as it lands (see StartupWiring).
import { initCloud, restoreCloudLogin } from "./cloud";
import { initEditor, isEditorOpen, openEditor } from "./editor/editor";
import { initHome, reloadHome } from "./home";
import { initPrivacy, privacyConsent } from "./home/privacy";
import { listDrafts, type LocalDraft } from "./model/library";
import { ensureSubtitleFont } from "./playback/fonts";
import { dispatchSelftest, rejectConfig } from "./selftest/dispatch";
import { startup } from "./shell/startup";

void startup<LocalDraft>({
  initPrivacy,
  initHome,
  initEditor,
  openEditor,
  listDrafts,
  isEditorOpen,
  reloadHome,
  privacyConsent: () => privacyConsent(),
  initCloud,
  restoreLogin: restoreCloudLogin,
  ensureSubtitleFont,
  runSelftest: (suite, config) => dispatchSelftest(suite, config),
  rejectSelftest: (message) => rejectConfig(message),
});
