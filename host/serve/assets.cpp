/*
 * Holds the pages' stylesheet and refresh script as text compiled into the program. The script
 * runs every 15 seconds, skips a tab that is not visible, and requests the page's own address, so
 * the filters in the query string stay in force. It then replaces the element with id live by the
 * fetched one, looking it up afresh each time because the previous round may have replaced it. An
 * answer that is not ok, a failed request or a missing live element on either side leaves the page
 * as it was, and the next tick tries again.
 */
#include "serve/assets.h"

namespace tandril::serve {

// The s- classes end in the words StateName gives, so a renamed or added state needs its rules
// here too. Each sets a pale background for HTML and a strong fill for SVG shapes. The tr rule is
// more specific than a single class, so a row whose class attribute begins with s- stays
// uncoloured. The .swatch rules outrank the pale backgrounds in the same way and repeat the fill
// colours; change the two together, or a legend will no longer match its timeline.
const std::string_view kStyleSheet =
    R"css(:root { color-scheme: light; --ink: #1d2428; --rule: #d5dadd; --soft: #f3f5f6; }
body { font: 14px/1.45 system-ui, sans-serif; color: var(--ink); margin: 0; }
header { background: #23313a; padding: .5em 1.2em; }
header a { color: #fff; margin-right: 1.2em; text-decoration: none; font-weight: 600; }
main { padding: 0 1.2em 1em; }
footer { color: #5b666d; font-size: 12px; padding: 0 1.2em 1em; }
h1 { font-size: 20px; margin: .8em 0 .4em; }
h2 { font-size: 16px; margin: 1.2em 0 .4em; }
.model, td.model { overflow-wrap: anywhere; }
form.filters { margin: .4em 0; display: flex; flex-wrap: wrap; gap: .5em 1em; align-items: center; }
form.filters input { width: 12em; }
ul.states, ul.legend { list-style: none; padding: 0; margin: .5em 0; display: flex; flex-wrap: wrap; gap: .4em; }
ul.states a { display: inline-block; padding: .1em .6em; border-radius: 1em; text-decoration: none; color: var(--ink); border: 1px solid var(--rule); }
table { border-collapse: collapse; }
table.fleet, table.events { width: 100%; }
th, td { text-align: left; padding: .25em .5em; border-bottom: 1px solid var(--rule); vertical-align: top; }
thead th { background: var(--soft); white-space: nowrap; }
thead th a { color: inherit; }
td.time, td.num { white-space: nowrap; font-variant-numeric: tabular-nums; }
table.fleet td:first-child { white-space: nowrap; }
td.empty, p.empty { color: #5b666d; font-style: italic; }
table.facts th { font-weight: 600; padding-right: 1.5em; }
.badge { display: inline-block; padding: 0 .5em; border-radius: .6em; font-size: 12px; white-space: nowrap; }
.swatch { display: inline-block; width: .9em; height: .9em; margin-right: .3em; vertical-align: -.1em; }
figure.history { margin: .5em 0; }
svg.timeline { width: 100%; max-width: 1000px; height: auto; display: block; }
svg.timeline .lane { fill: var(--soft); }
svg.timeline .axis { font-size: 11px; fill: #5b666d; }
.s-ready { background: #d9f2df; fill: #3fa45b; }
.s-busy { background: #dbe9fb; fill: #3b7fd4; }
.s-warning { background: #fbf0c9; fill: #d9a406; }
.s-offline { background: #e4e6e8; fill: #7d878e; }
.s-paper-out { background: #fde2c8; fill: #e67a17; }
.s-error { background: #f9d4d4; fill: #d33c3c; }
.s-unknown { background: #f3f5f6; fill: #c2c8cc; }
tr[class^="s-"] { background: none; }
.swatch.s-ready { background: #3fa45b; } .swatch.s-busy { background: #3b7fd4; }
.swatch.s-warning { background: #d9a406; } .swatch.s-offline { background: #7d878e; }
.swatch.s-paper-out { background: #e67a17; } .swatch.s-error { background: #d33c3c; }
.swatch.s-unknown { background: #c2c8cc; }
p.stale { color: #a33; }
.supply-low { color: #a33; font-weight: 600; }
td.supplies .level { font-variant-numeric: tabular-nums; }
table.supplies meter { width: 8em; vertical-align: middle; }
)css";

// Fetches the page again now and then and swaps in its live part; scripts in the fetched text
// never run (DOMParser makes inert documents). Without JavaScript the page is simply static.
const std::string_view kRefreshScript = R"js('use strict';
(function () {
  var every = 15000;
  function refresh() {
    if (document.visibilityState !== 'visible') {
      return;
    }
    fetch(window.location.href, { cache: 'no-store', credentials: 'same-origin' })
      .then(function (answer) { return answer.ok ? answer.text() : null; })
      .then(function (text) {
        if (text === null) {
          return;
        }
        var fresh = new DOMParser().parseFromString(text, 'text/html').getElementById('live');
        var live = document.getElementById('live');
        if (fresh && live) {
          live.replaceWith(document.adoptNode(fresh));
        }
      })
      .catch(function () {});
  }
  window.setInterval(refresh, every);
})();
)js";

}  // namespace tandril::serve
