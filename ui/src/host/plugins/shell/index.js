// The shell plugin's open call; fetched on demand by openExternal().
import { invokePlugin } from '../../api.js';

// Hands a mail, telephone or web address to the desktop; the host refuses other targets.
export function open(target) {
  return invokePlugin('shell', 'open', { path: target });
}
