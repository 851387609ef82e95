// The out-of-band protocol stage on its own: GMCP, MSDP and MSSP payloads against the trees they
// give, the refusals of malformed ones, path lookups and the frames sent back.
#include "oob/oob_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorle {
namespace {

// MSDP bytes written readably: ^ = VAR, = = VAL, { } = TABLE, [ ] = ARRAY.
std::string msdp_bytes(std::string_view readable) {
    std::string out;
    for (char c : readable) {
        switch (c) {
            case '^':
                out += '\x01';
                break;
            case '=':
                out += '\x02';
                break;
            case '{':
                out += '\x03';
                break;
            case '}':
                out += '\x04';
                break;
            case '[':
                out += '\x05';
                break;
            case ']':
                out += '\x06';
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct GmcpCase {
    const char* name;
    std::string payload;
    bool ok;
    std::string package;
    std::string value;  // compact JSON of the tree, or the error
};

const GmcpCase kGmcp[] = {
    {"PackageAndObject", "Char.Vitals {\"hp\":100,\"maxhp\":120}", true, "Char.Vitals",
     "{\"hp\":100,\"maxhp\":120}"},
    {"PackageAlone", "Core.Ping", true, "Core.Ping", "null"},
    {"BlanksAroundJson", "Room.Info \t {\"num\": 5}  \r\n", true, "Room.Info", "{\"num\":5}"},
    {"ScalarJson", "Core.Goodbye \"bye\"", true, "Core.Goodbye", "\"bye\""},
    {"NoPackage", " {\"hp\":1}", false, "", "no package name"},
    {"Empty", "", false, "", "no package name"},
    {"BadJson", "Char.Vitals {\"hp\":", false, "", "bad JSON"},
    {"TrailingGarbage", "Char.Vitals {} x", false, "", "bad JSON"},
    {"TooDeep", "A " + std::string(OOB_MAX_DEPTH + 1, '[') + std::string(OOB_MAX_DEPTH + 1, ']'),
     false, "", "JSON nested too deep"},
    {"DeepButAllowed", "A " + std::string(OOB_MAX_DEPTH, '[') + std::string(OOB_MAX_DEPTH, ']'),
     true, "A", std::string(OOB_MAX_DEPTH, '[') + std::string(OOB_MAX_DEPTH, ']')},
    {"BracketsInStringsDoNotCount", "A \"" + std::string(200, '[') + "\"", true, "A",
     "\"" + std::string(200, '[') + "\""},
};

class GmcpParse : public ::testing::TestWithParam<GmcpCase> {};

TEST_P(GmcpParse, GivesTheTreeOrTheReason) {
    const GmcpCase& c = GetParam();
    std::string package = "untouched";
    OobTree value = "untouched";
    std::string error;
    ASSERT_EQ(gmcp_parse(c.payload, package, value, error), c.ok);
    if (c.ok) {
        EXPECT_EQ(package, c.package);
        EXPECT_EQ(value.dump(), c.value);
    } else {
        EXPECT_EQ(error, c.value);
        EXPECT_EQ(package, "untouched");
        EXPECT_EQ(value, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, GmcpParse, ::testing::ValuesIn(kGmcp),
                         [](const auto& info) { return std::string(info.param.name); });

struct MsdpCase {
    const char* name;
    std::string readable;
    bool ok;
    std::string result;  // compact JSON, or the error
};

const MsdpCase kMsdp[] = {
    {"Pairs", "^HEALTH=50^MANA=7", true, "{\"HEALTH\":\"50\",\"MANA\":\"7\"}"},
    {"EmptyValue", "^NAME=", true, "{\"NAME\":\"\"}"},
    {"NestedTablesAndArrays", "^ROOM={^EXITS={^n=1^s=2}^ITEMS=[={^name=sword}={^name=shield}]}",
     true,
     "{\"ROOM\":{\"EXITS\":{\"n\":\"1\",\"s\":\"2\"},\"ITEMS\":[{\"name\":\"sword\"},{\"name\":"
     "\"shield\"}]}}"},
    {"ArrayOfArrays", "^A=[=[=1=2]=[]]", true, "{\"A\":[[\"1\",\"2\"],[]]}"},
    {"SeveralValuesMakeAnArray", "^LIST=a=b=c", true, "{\"LIST\":[\"a\",\"b\",\"c\"]}"},
    {"Empty", "", false, "empty"},
    {"ValueWithoutVariable", "=5", false, "value without a variable"},
    {"VariableWithoutValue", "^HEALTH", false, "variable without a value"},
    {"VariableWithoutName", "^=5", false, "variable without a name"},
    {"TableNotClosed", "^ROOM={^a=1", false, "table not closed"},
    {"ArrayNotClosed", "^A=[=1=2", false, "array not closed"},
    {"StrayClose", "^A=1}", false, "value without a variable"},
    {"TextBeforeVariable", "x^A=1", false, "value without a variable"},
    {"TooDeep", "^A=" + repeat("[=", OOB_MAX_DEPTH + 2) + repeat("]", OOB_MAX_DEPTH + 2), false,
     "nested too deep"},
};

class MsdpParse : public ::testing::TestWithParam<MsdpCase> {};

TEST_P(MsdpParse, GivesTheTreeOrTheReason) {
    const MsdpCase& c = GetParam();
    OobTree out = "untouched";
    std::string error;
    ASSERT_EQ(msdp_parse(msdp_bytes(c.readable), out, error), c.ok) << error;
    if (c.ok)
        EXPECT_EQ(out.dump(), c.result);
    else {
        EXPECT_EQ(error, c.result);
        EXPECT_EQ(out, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, MsdpParse, ::testing::ValuesIn(kMsdp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MsspParse, PairsInOrderWithSeveralValuesJoined) {
    std::vector<std::pair<std::string, std::string>> out;
    ASSERT_TRUE(mssp_parse(msdp_bytes("^NAME=Dark Tower^PLAYERS=12^PORT=4000=4001"), out));
    EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{
                       {"NAME", "Dark Tower"}, {"PLAYERS", "12"}, {"PORT", "4000, 4001"}}));
    EXPECT_FALSE(mssp_parse(msdp_bytes("=NAME"), out));
    EXPECT_FALSE(mssp_parse("", out));
}

TEST(OobStore, PathsFindLeavesThroughPackagesKeysAndIndexes) {
    OobStore store;
    oob_store(store, "Char", OobTree::parse(R"({"Vitals":{"hp":1},"name":"Bob"})"));
    oob_store(store, "Char.Vitals", OobTree::parse(R"({"hp":90,"maxhp":120,"ok":true})"));
    oob_store(store, "Room.Info",
              OobTree::parse(R"({"exits":["n","s"],"people":[{"name":"Al"},{"name":"Jo"}]})"));
    const struct {
        const char* path;
        const char* text;  // nullptr: nothing there
    } cases[] = {
        {"Char.Vitals.hp", "90"},     // the longest package wins over Char's own Vitals
        {"char.vitals.HP", nullptr},  // package names ignore case, keys do not
        {"CHAR.VITALS.maxhp", "120"},
        {"Char.Vitals.ok", "1"},
        {"Char.name", "Bob"},
        {"Char.Vitals", "{\"hp\":90,\"maxhp\":120,\"ok\":true}"},
        {"Room.Info.exits.1", "s"},
        {"Room.Info.exits.2", nullptr},
        {"Room.Info.people.0.name", "Al"},
        {"Room.Info.exits.x", nullptr},
        {"Room.Info.exits", "[\"n\",\"s\"]"},
        {"Room", nullptr},
        {"Nothing.here", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"Char.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const OobTree* found = oob_find(store, c.path);
        if (!c.text) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(oob_text(*found), c.text);
        }
    }
    const std::uint64_t before = store.generation;
    oob_store(store, "char.vitals", OobTree::parse(R"({"hp":5})"));
    EXPECT_GT(store.generation, before);
    EXPECT_EQ(oob_text(*oob_find(store, "Char.Vitals.hp")), "5");
    EXPECT_EQ(oob_find(store, "Char.Vitals.maxhp"), nullptr);  // the latest tree replaces
}

// The store's own count of names and bytes, against a store built afresh from what it holds:
// replacing, merging and refusing must leave no drift in either.
void expect_counts_match_contents(const OobStore& store) {
    OobStore fresh;
    fresh.max_names = fresh.max_bytes = SIZE_MAX;
    for (const auto& [key, package] : store.packages) {
        if (package.value.is_object() && package.names > 1) {
            EXPECT_EQ(oob_merge(fresh, package.name, package.value), 0u);
        } else {
            EXPECT_TRUE(oob_store(fresh, package.name, package.value));
        }
    }
    EXPECT_EQ(store.names, fresh.names);
    EXPECT_EQ(store.bytes, fresh.bytes);
}

// A flood of new names, of big values and of replacements: the store never holds more names or
// bytes than its bounds, names already held still take new values, and a replaced value gives
// its bytes back.
TEST(OobStore, NamesAndBytesStayWithinTheirBounds) {
    struct Case {
        const char* label;
        bool msdp;               // variables merged into MSDP, else one package each
        std::size_t value_size;  // bytes of each new value's text
        std::size_t held_names;  // names the store ends with
    } cases[] = {
        {"gmcp-small", false, 4, 100},
        {"msdp-small", true, 4, 100},
        // Bytes run out before names do.
        {"gmcp-big", false, 3000, 0},
        {"msdp-big", true, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OobStore store;
        store.max_names = 100;
        store.max_bytes = 64 * 1024;
        std::size_t refused = 0;
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "N" + std::to_string(i);
            OobTree value = std::string(c.value_size, 'v');
            if (c.msdp) {
                refused += oob_merge(store, "MSDP", OobTree{{name, value}});
            } else if (!oob_store(store, name + ".Info", OobTree{{"v", value}})) {
                ++refused;
            }
            ASSERT_LE(store.names, store.max_names);
            ASSERT_LE(store.bytes, store.max_bytes);
        }
        EXPECT_GT(refused, 800u);
        if (c.held_names) {
            EXPECT_EQ(store.names, c.held_names);
        }
        expect_counts_match_contents(store);

        // Full, yet a name already held still takes a new value of the same size...
        const std::string path = c.msdp ? "MSDP.N0" : "N0.Info.v";
        const std::string package = c.msdp ? "MSDP" : "N0.Info";
        const std::string again(c.value_size, 'w');
        if (c.msdp)
            EXPECT_EQ(oob_merge(store, package, OobTree{{"N0", again}}), 0u);
        else
            EXPECT_TRUE(oob_store(store, package, OobTree{{"v", again}}));
        EXPECT_EQ(oob_text(*oob_find(store, path)), again);
        // ...but not one that would pass the byte bound.
        const std::string huge(store.max_bytes, 'h');
        if (c.msdp)
            EXPECT_EQ(oob_merge(store, package, OobTree{{"N0", huge}}), 1u);
        else
            EXPECT_FALSE(oob_store(store, package, OobTree{{"v", huge}}));
        EXPECT_EQ(oob_text(*oob_find(store, path)), again);

        // A smaller value gives bytes back, and they take a new name.
        const std::size_t before = store.bytes;
        if (c.msdp)
            oob_merge(store, package, OobTree{{"N0", ""}});
        else
            oob_store(store, package, OobTree{{"v", ""}});
        EXPECT_LT(store.bytes, before);
        expect_counts_match_contents(store);
    }
}

// A package first sent whole and then merged into (or the other way round) keeps its counts.
TEST(OobStore, StoringOverAMergedPackageGivesItsNamesBack) {
    OobStore store;
    EXPECT_EQ(oob_merge(store, "MSDP", OobTree{{"A", "1"}, {"B", "2"}}), 0u);
    EXPECT_EQ(store.names, 3u);  // the package and its two variables
    EXPECT_TRUE(oob_store(store, "msdp", OobTree::array({1, 2})));
    EXPECT_EQ(store.names, 1u);
    expect_counts_match_contents(store);
    EXPECT_EQ(oob_merge(store, "MSDP", OobTree{{"C", "3"}}), 0u);
    EXPECT_EQ(store.names, 2u);
    EXPECT_EQ(oob_text(*oob_find(store, "MSDP.C")), "3");
    expect_counts_match_contents(store);
}

TEST(OobFrames, IacIsDoubledAndFramesAreWhole) {
    EXPECT_EQ(gmcp_frame("Core.Ping", ""),
              "\xff\xfa\xc9"
              "Core.Ping\xff\xf0");
    EXPECT_EQ(gmcp_frame("A", "\"\xff\""),
              "\xff\xfa\xc9"
              "A \"\xff\xff\"\xff\xf0");
    EXPECT_EQ(msdp_report_frame({"HEALTH", "MANA"}),
              "\xff\xfa\x45\x01REPORT\x02HEALTH\x02MANA\xff\xf0");
}

TEST(OobText, LeavesAsTheLanguageReadsThem) {
    EXPECT_EQ(oob_text(OobTree()), "");
    EXPECT_EQ(oob_text(OobTree(false)), "0");
    EXPECT_EQ(oob_text(OobTree(-3)), "-3");
    EXPECT_EQ(oob_text(OobTree(2.5)), "2.5");
    EXPECT_EQ(oob_text(OobTree("a b")), "a b");
    std::vector<std::string> lines;
    oob_lines(OobTree::parse(R"({"a":1,"b":{"c":[true,"x"]},"e":{}})"), lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"a: 1", "b:", "  c:", "    0: 1", "    1: x", "e: {}"}));
}

}  // namespace
}  // namespace quorle
