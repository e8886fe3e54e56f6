// The named terminal operations: their exact sequences on an ANSI terminal,
// nothing and false on a plain one, and nothing while the call is aborting.
#include <string>

#include "fixture.h"

namespace {

// Each entry pairs a call with the bytes it must send. Captureless lambdas convert to the plain
// function pointer, so call and argument stay together in one table.
struct Op {
    const char* name;
    bool (*run)();
    std::string ansi;
};

// Counts go into the sequence as given, without clamping: 0 yields ESC[0D and -1 yields ESC[-1C.
const Op kOps[] = {
    {"cursorleft(3)", [] { return cursorleft(3); }, "\x1b[3D"},
    {"cursorleft(0)", [] { return cursorleft(0); }, "\x1b[0D"},
    {"cursorright(80)", [] { return cursorright(80); }, "\x1b[80C"},
    {"cursorright(-1)", [] { return cursorright(-1); }, "\x1b[-1C"},
    {"stepleft", [] { return stepleft(); }, "\x1b[D"},
    {"stepright", [] { return stepright(); }, "\x1b[C"},
    {"erasetoeol", [] { return erasetoeol(); }, "\x1b[K"},
    {"savecursor", [] { return savecursor(); }, "\x1b[s"},
    {"restorecursor", [] { return restorecursor(); }, "\x1b[u"},
    {"clearhome", [] { return clearhome(); }, "\x1b[2J\x1b[H"},
};

TEST(TerminalOps, AnsiSendsTheSequencePlainSendsNothing) {
    for (const Op& op : kOps) {
        OutputTest::prepare();
        EXPECT_TRUE(op.run()) << op.name;
        EXPECT_EQ(fake::take_output(), op.ansi) << op.name;
        // The call is repeated with the terminal flags cleared. take_output has emptied the buffer
        // by now, so the first run's bytes cannot show up again.
        ctx.term_flags = 0;
        EXPECT_FALSE(op.run()) << op.name;
        EXPECT_EQ(fake::take_output(), "") << op.name;
    }
}

TEST(TerminalOps, AbortingCallSendsNoSequence) {
    for (const Op& op : kOps) {
        OutputTest::prepare();
        ctx.abort_flag = 1;
        op.run();
        EXPECT_EQ(fake::take_output(), "") << op.name;
    }
}

// Intensity goes out before foreground, and foreground before background. From 0x07 to 0x1E the
// intensity bit is new, colour 6 is ANSI 33 and background 1 is ANSI 44, hence three sequences.
TEST(TerminalOps, ColourChangeSendsOnlyWhatDiffers) {
    struct Case {
        TextAttr from, to;
        std::string out;
    } cases[] = {
        {0x07, 0x07, ""},
        {0x07, 0x0F, "\x1b[1m"},
        {0x07, 0x87, "\x1b[5m"},
        {0x07, 0x1E, "\x1b[1m\x1b[33m\x1b[44m"},
        {0x0F, 0x0E, "\x1b[33m"},
        {0x70, 0x07, "\x1b[37m\x1b[40m"},
    };
    for (const Case& c : cases) {
        OutputTest::prepare();
        colourchange(c.from, c.to);
        EXPECT_EQ(fake::take_output(), c.out) << int{c.from} << " to " << int{c.to};
    }
    OutputTest::prepare();
    colournormal();
    EXPECT_EQ(fake::take_output(), "\x1b[0m");
}

}  // namespace
