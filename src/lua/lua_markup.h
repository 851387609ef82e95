// The colour markup of quorle.echo and the plain text of a coloured line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

// True when every item of the comma list is a colour #highlight knows.
bool valid_colour_list(std::string_view colours);
// "<red>alert</> calm": <colours> starts colours #highlight knows ("light red,bold"), </> ends
// them, and << is a '<'. Anything else in angle brackets stays as written. Colours still open
// at the end are closed.
std::string render_markup(std::string_view text);
// `raw` without its escape sequences into `text`; raw_at[i] is where text[i] stands in `raw`,
// and raw_at[text.size()] is raw.size(). Without escape sequences raw_at stays empty: every
// byte stands where it is.
void strip_colours(std::string_view raw, std::string& text, std::vector<std::size_t>& raw_at);
// The same text alone, a run at a time: what a line's patterns are matched against.
void strip_colour_codes(std::string_view raw, std::string& text);

}  // namespace quorle
