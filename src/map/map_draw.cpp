/*
 * Draws the rooms around the player as a text block and puts the player's room and its exits into
 * words. lay_out assigns rooms to grid cells, draw_map paints the placed rooms and their exits on
 * a Canvas, and draw_map_trimmed cuts the empty border off the result. describe_map works apart
 * from the drawing and reads the room's exits directly. The grid holds bare Room pointers into the
 * graph, so the graph must stay unchanged during a call.
 */
#include "map/map_draw.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quorle {

namespace {

// Both sets below are filled by position, so a reordered field needs the same change in each.
struct Glyphs {
    std::string_view across, down, rising, falling, crossing, up, down_mark, both;
};
constexpr Glyphs ASCII{"-", "|", "/", "\\", "X", "^", "v", "%"};
constexpr Glyphs BOXES{"\u2500", "\u2502", "\u2571", "\u2572",
                       "\u2573", "\u2191", "\u2193", "\u2195"};

// One character cell of the block, as the bytes of its glyph.
class Canvas {
  public:
    Canvas(int width, int height)
        : width_(width), cells_(static_cast<std::size_t>(width * height), " ") {}
    void put(int row, int col, std::string_view glyph) {
        // Callers may aim outside the block, as exits of rooms at its edge do; such glyphs are
        // dropped.
        if (row < 0 || col < 0 || col >= width_ || row >= height()) return;
        cells_[static_cast<std::size_t>(row * width_ + col)] = glyph;
    }
    std::string_view at(int row, int col) const {
        // The empty view equals no glyph, so comparisons with a cell outside the block fail.
        if (row < 0 || col < 0 || col >= width_ || row >= height()) return {};
        return cells_[static_cast<std::size_t>(row * width_ + col)];
    }
    // Divides by the width, which therefore must not be zero.
    int height() const { return static_cast<int>(cells_.size()) / width_; }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int r = 0; r < height(); ++r) {
            std::string row;
            for (int c = 0; c < width_; ++c)
                row += cells_[static_cast<std::size_t>(r * width_ + c)];
            // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
            // erased. draw_map_trimmed relies on blank rows being empty.
            row.erase(row.find_last_not_of(' ') + 1);
            out.push_back(std::move(row));
        }
        return out;
    }

  private:
    int width_;
    // One view per column, since a box glyph takes several bytes. The views own nothing, so glyphs
    // must outlive the canvas, as string literals do.
    std::vector<std::string_view> cells_;
};

using Cell = std::pair<int, int>;  // column, row of the grid of rooms

// Places rooms from the player's along exits on its level, breadth first: a room takes the
// first free cell an exit reaches, once.
std::map<Cell, const Room*> lay_out(const MapGraph& graph, RoomId player, int columns, int rows) {
    std::map<Cell, const Room*> placed;
    const Room* start = graph.find(player);
    if (!start) return placed;
    std::unordered_map<RoomId, bool> seen{{player, true}};
    std::deque<std::pair<const Room*, Cell>> queue{{start, {columns / 2, rows / 2}}};
    placed[{columns / 2, rows / 2}] = start;
    while (!queue.empty()) {
        const auto [room, cell] = queue.front();
        queue.pop_front();
        for (const auto& [command, exit] : room->exits) {
            const std::optional<Coords> step = direction_step(command);
            const Room* next = graph.find(exit.to);
            if (!step || step->z != 0 || !next || seen.count(next->id)) continue;
            // Grid rows grow downward, so a positive y moves up: step (1, 1) leads from cell (2,
            // 1) to (3, 0).
            const Cell to{cell.first + step->x, cell.second - step->y};
            // A room that does not fit here is not marked as seen, so a later exit can still place
            // it elsewhere.
            if (to.first < 0 || to.second < 0 || to.first >= columns || to.second >= rows ||
                placed.count(to))
                continue;
            seen[next->id] = true;
            placed[to] = next;
            queue.emplace_back(next, to);
        }
    }
    return placed;
}

std::string_view centre_mark(const Room& room, bool is_player, const Glyphs& g) {
    // The player's mark takes precedence over the up and down marks, as there is one character for
    // both.
    if (is_player) return "@";
    const bool up = room.exits.count("u") > 0;
    const bool down = room.exits.count("d") > 0;
    return up && down ? g.both : up ? g.up : down ? g.down_mark : " ";
}

bool has_special_exit(const Room& room) {
    for (const auto& [command, exit] : room.exits)
        if (!direction_step(command)) return true;
    return false;
}

// The line of one exit in the gap beside the room at (row, col), its left bracket.
void draw_exit(Canvas& canvas, int row, int col, const Coords& step, const Glyphs& g) {
    const int dx = step.x;
    const int dy = -step.y;
    const int r = row + dy;
    // A room fills col to col + 2, with a gap on either side. From col 8, steps to the right draw
    // at 11, steps to the left at 7, and straight up or down at 9, in line with the centre mark.
    const int c = dx > 0 ? col + 3 : dx < 0 ? col - 1 : col + 1;
    std::string_view glyph = dx == 0    ? g.down
                             : dy == 0  ? g.across
                             : dx == dy ? g.falling
                                        : g.rising;
    const std::string_view there = canvas.at(r, c);
    if ((there == g.rising && glyph == g.falling) || (there == g.falling && glyph == g.rising))
        glyph = g.crossing;
    canvas.put(r, c, glyph);
}

}  // namespace

std::vector<std::string> draw_map(const MapGraph& graph, RoomId player, int columns, int rows,
                                  bool utf8) {
    // Keeps both canvas sides at least 1, which Canvas::height() needs.
    if (columns < 1 || rows < 1) return {};
    const Glyphs& g = utf8 ? BOXES : ASCII;
    // Three characters per room and one per gap, with a gap line between rows: 5 by 3 rooms need
    // 19 by 5 characters, and cell (2, 1) starts at row 2, column 8.
    Canvas canvas(4 * columns - 1, 2 * rows - 1);
    for (const auto& [cell, room] : lay_out(graph, player, columns, rows)) {
        const int row = 2 * cell.second;
        const int col = 4 * cell.first;
        canvas.put(row, col, "[");
        canvas.put(row, col + 1, centre_mark(*room, room->id == player, g));
        canvas.put(row, col + 2, has_special_exit(*room) ? "*" : "]");
        for (const auto& [command, exit] : room->exits) {
            const std::optional<Coords> step = direction_step(command);
            // Needs no placed target, so exits to unexplored rooms or rooms without a cell show
            // too.
            if (step && step->z == 0) draw_exit(canvas, row, col, *step, g);
        }
    }
    return canvas.rows();
}

std::vector<std::string> draw_map_trimmed(const MapGraph& graph, RoomId player, int columns,
                                          int rows, bool utf8) {
    std::vector<std::string> block = draw_map(graph, player, columns, rows, utf8);
    while (!block.empty() && block.back().empty())
        block.pop_back();
    std::size_t first = 0;
    while (first < block.size() && block[first].empty())
        ++first;
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(first));
    // Stays npos when no row is left, as for an unknown player. For a lone room without exits on a
    // 5 by 3 grid, one row remains and the margin is 8.
    std::size_t margin = std::string::npos;
    for (const std::string& row : block)
        if (!row.empty()) margin = std::min(margin, row.find_first_not_of(' '));
    for (std::string& row : block)
        row.erase(0, std::min(margin, row.size()));
    return block;
}

namespace {

// Where an exit leads, in words.
std::string exit_words(const MapGraph& graph, std::string_view command, const MapExit& exit) {
    const std::string_view long_name = direction_long_name(command);
    std::string text =
        long_name.empty() ? std::string(command) + " (special)" : std::string(long_name);
    // A target of 0, or one the graph lacks, counts as unexplored; a room that is known but
    // unnamed also gives its number.
    const Room* to = exit.to ? graph.find(exit.to) : nullptr;
    if (!to)
        text += ", not explored yet";
    else if (to->name.empty())
        text += " to room " + std::to_string(to->id) + ", not explored yet";
    else
        text += " to {" + to->name + "}";
    if (exit.locked) text += ", locked";
    if (to && to->locked) text += ", the room is locked";
    return text;
}

}  // namespace

std::vector<std::string> describe_map(const MapGraph& graph, RoomId player) {
    const Room* room = graph.find(player);
    if (!room) return {};
    const std::string name =
        room->name.empty() ? "room " + std::to_string(room->id) : "{" + room->name + "}";
    std::vector<std::string> lines{
        "#MAP: " + name + (room->area.empty() ? "" : " in area {" + room->area + "}") + ", " +
        std::to_string(room->exits.size()) + (room->exits.size() == 1 ? " exit." : " exits.")};
    // Fixes the order of the listing. A command that has a long name but is missing here would be
    // counted in the heading yet listed by neither loop.
    static constexpr std::string_view COMPASS[] = {"n", "ne", "e", "se", "s",  "sw",
                                                   "w", "nw", "u", "d",  "in", "out"};
    for (std::string_view dir : COMPASS) {
        const auto found = room->exits.find(dir);
        if (found != room->exits.end())
            lines.push_back("#MAP: " + exit_words(graph, found->first, found->second));
    }
    for (const auto& [command, exit] : room->exits)
        if (direction_long_name(command).empty())
            lines.push_back("#MAP: " + exit_words(graph, command, exit));
    return lines;
}

}  // namespace quorle
