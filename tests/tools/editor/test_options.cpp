// The editor's command line.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each case puts a program name before its arguments and parses them into a fresh EditorOptions.
// On success every field is compared; on failure only the exact error text is. The -h check runs
// after all cases.
TEST(EditorOptions, ParsesOrNamesTheBadArgument)
{
    // Failing cases fill listen, port, tracks, beat and bar with placeholders that are never read,
    // since the loop moves on once the error text is checked.
    struct {
        std::vector<const char*> args;
        bool ok;
        std::string listen;
        int port;
        std::string tracks;
        double beat, bar;
        std::string err;
        // The last two fields have defaults so most cases can leave them out; a case that sets
        // audio must also write out scale, because members are filled in order.
        double scale = 1.0;
        std::string audio = "vanterra.mp3";
    } cases[] = {
        {{}, true, "127.0.0.1", 1338, "sync/text", 12, 48, ""},
        {{"--port", "0", "--listen", "::1"}, true, "::1", 0, "sync/text", 12, 48, ""},
        {{"--tracks", "t", "--rows-per-beat", "8", "--rows-per-bar", "32"},
         true,
         "127.0.0.1",
         1338,
         "t",
         8,
         32,
         ""},
        {{"--rows-per-beat", "11.25", "--rows-per-bar", "45", "--scale", "1.5"},
         true,
         "127.0.0.1",
         1338,
         "sync/text",
         11.25,
         45,
         "",
         1.5},
        {{"--audio", "music/take2.wav"},
         true,
         "127.0.0.1",
         1338,
         "sync/text",
         12,
         48,
         "",
         1.0,
         "music/take2.wav"},
        {{"--audio", ""}, false, "", 0, "", 0, 0, "bad value for --audio: "},
        {{"--rows-per-beat", "0.5"}, false, "", 0, "", 0, 0, "bad value for --rows-per-beat: 0.5"},
        {{"--rows-per-beat", "nan"}, false, "", 0, "", 0, 0, "bad value for --rows-per-beat: nan"},
        {{"--rows-per-beat", "inf"}, false, "", 0, "", 0, 0, "bad value for --rows-per-beat: inf"},
        {{"--rows-per-beat", "12,5"}, false, "", 0, "", 0, 0, "bad value for --rows-per-beat: 12,5"},
        {{"--scale", "5"}, false, "", 0, "", 0, 0, "bad value for --scale: 5"},
        {{"--scale", "0.25"}, false, "", 0, "", 0, 0, "bad value for --scale: 0.25"},
        {{"--port", "65536"}, false, "", 0, "", 0, 0, "bad value for --port: 65536"},
        {{"--port", "12x"}, false, "", 0, "", 0, 0, "bad value for --port: 12x"},
        {{"--port", ""}, false, "", 0, "", 0, 0, "bad value for --port: "},
        {{"--rows-per-bar", "0"}, false, "", 0, "", 0, 0, "bad value for --rows-per-bar: 0"},
        {{"--listen"}, false, "", 0, "", 0, 0, "--listen needs a value"},
        {{"--verbose"}, false, "", 0, "", 0, 0, "unknown argument: --verbose"},
        {{"file.txt"}, false, "", 0, "", 0, 0, "unknown argument: file.txt"},
    };
    for (const auto& c : cases) {
        // The parser sees argv[0] as the program name, so two arguments such as --port 0 give an
        // argc of 3.
        std::vector<const char*> argv = {"quillmere-editor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EditorOptions o;
        std::string err;
        bool ok = parse_editor_options((int)argv.size(), argv.data(), &o, &err);
        // Failures are labelled by the case's first argument, or (none) for the empty case.
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        // ASSERT rather than EXPECT: a wrong verdict ends the whole test, so later cases are not
        // run and no fields of a failed parse are compared.
        ASSERT_EQ(ok, c.ok) << what;
        if (!ok) {
            EXPECT_EQ(err, c.err) << what;
            continue;
        }
        EXPECT_EQ(o.listen, c.listen) << what;
        EXPECT_EQ(o.port, c.port) << what;
        EXPECT_EQ(o.tracks, c.tracks) << what;
        // Exact comparison of doubles holds here because every expected value, such as 11.25 or
        // 1.5, is exactly representable in binary.
        EXPECT_EQ(o.rows_per_beat, c.beat) << what;
        EXPECT_EQ(o.rows_per_bar, c.bar) << what;
        EXPECT_EQ(o.scale, c.scale) << what;
        EXPECT_EQ(o.audio, c.audio) << what;
        // No case in the table passes -h, so help must stay false whenever parsing succeeds.
        EXPECT_FALSE(o.help);
    }
    // The -h case is checked on its own, and only the help flag is asserted.
    EditorOptions o;
    std::string err;
    const char* help[] = {"quillmere-editor", "-h"};
    ASSERT_TRUE(parse_editor_options(2, help, &o, &err));
    EXPECT_TRUE(o.help);
}

// --allow-origin: repeatable, kept in order; a value that is no origin as a
// browser sends it (a path, a user, a space, no scheme) could never match,
// so it is refused.
TEST(EditorOptions, AllowOriginIsRepeatableAndMustBeAnOrigin)
{
    // Origins are compared as a whole vector, so order and repeats both matter, as in the case
    // that puts --port between two --allow-origin values.
    struct {
        std::vector<const char*> args;
        std::vector<std::string> origins;  // empty with err set: refused
        std::string err;
    } cases[] = {
        {{}, {}, ""},
        {{"--allow-origin", "https://demo.example:8443"}, {"https://demo.example:8443"}, ""},
        {{"--allow-origin", "https://a.example", "--port", "0", "--allow-origin", "http://192.168.1.5:8000"},
         {"https://a.example", "http://192.168.1.5:8000"},
         ""},
        {{"--allow-origin", "null"}, {"null"}, ""},
        {{"--allow-origin", "https://demo.example/"},
         {},
         "bad value for --allow-origin: https://demo.example/"},
        {{"--allow-origin", "https://u@demo.example"},
         {},
         "bad value for --allow-origin: https://u@demo.example"},
        {{"--allow-origin", "demo.example"}, {}, "bad value for --allow-origin: demo.example"},
        {{"--allow-origin", "https://"}, {}, "bad value for --allow-origin: https://"},
        {{"--allow-origin", "https://a b"}, {}, "bad value for --allow-origin: https://a b"},
        {{"--allow-origin", ""}, {}, "bad value for --allow-origin: "},
        {{"--allow-origin"}, {}, "--allow-origin needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"quillmere-editor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The trace names the last argument, which for the two-origin case is the second origin
        // rather than a flag.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        EditorOptions o;
        std::string err;
        const bool ok = parse_editor_options((int)argv.size(), argv.data(), &o, &err);
        // Success is expected exactly when no error text is given, and the next check also
        // requires err to stay empty on success.
        EXPECT_EQ(ok, c.err.empty());
        EXPECT_EQ(err, c.err);
        if (ok) {
            // The list is compared only on success; after a refusal its contents are not checked.
            EXPECT_EQ(o.allow_origins, c.origins);
        }
    }
}
