// Entry module.
import "./shell/bridge";
