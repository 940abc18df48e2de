// Limits sized for a loaded two-core machine: a render that takes seconds
// there is slow, not wrong. Every wait in these suites is for a condition.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });
