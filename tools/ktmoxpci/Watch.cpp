// watch: one command list per sample, printed as a line (or JSON object), or on a
// terminal as a block redrawn in place.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "Clock.h"
#include "StopSignal.h"
#include "Session.h"

namespace ktmox::tool {

namespace {

using Json = nlohmann::ordered_json;

constexpr int32_t kDefaultIntervalMs = 100;
constexpr int32_t kValuesPerRow = 8;  // a terminal row of 80 columns

// The entries of one sample: for each function watched, all its channels.
struct SampleList {
    std::vector<ktmox_entry> entries;
    // Runs parallel to inv.readables: for two readables of 8 and 4 channels it holds 0 and 8, so
    // channel 2 of the second is entries[10].
    std::vector<size_t> firstOf;  // per readable: index of its first entry
};

// Fills the list once; RunWatch then runs the same list for each sample, and the formatting
// functions read the values out of its entries. A rejected entry ends the build at once and leaves
// the list partly filled.
int BuildSample(const Invocation& inv, SampleList& sample) {
    for (const Readable* readable : inv.readables) {
        sample.firstOf.push_back(sample.entries.size());
        // Where rawOp is 0 there is no raw form, so the normal op is used even if raw values were
        // asked for.
        const int32_t op = inv.raw && readable->rawOp != 0 ? readable->rawOp : readable->op;
        for (int32_t ch = 0; ch < readable->count; ++ch) {
            ktmox_entry entry{};
            const int error = ktmox_entry_set(&entry, inv.board, op, ch, 0);
            if (error != KTMOX_SUCCESS) return error;
            sample.entries.push_back(entry);
        }
    }
    return KTMOX_SUCCESS;
}

std::string FormatValue(const Readable& readable, int32_t value, int width) {
    char text[32];
    if (readable.format == ValueFormat::Hex16) {
        // The prefix and four digits take 6 columns, so a width of 8 leaves 2 blanks, made by
        // padding an empty string. The test is needed for width 0: printf takes a negative width
        // as left alignment and would still print 6 blanks.
        std::snprintf(text, sizeof text, "%*s0x%04X", width > 6 ? width - 6 : 0, "", static_cast<uint32_t>(value));
    } else {
        std::snprintf(text, sizeof text, "%*d", width, value);
    }
    return text;
}

int32_t ValueOf(const ktmox_entry& entry) {
    int32_t value = 0;
    ktmox_entry_value(&entry, &value);
    return value;
}

// Values are formatted with width 0, so that single blanks separate the fields and a script can
// split the line.
std::string SampleLine(const Invocation& inv, const SampleList& sample, const std::string& time) {
    std::string line = time;
    for (size_t r = 0; r < inv.readables.size(); ++r) {
        const Readable& readable = *inv.readables[r];
        line += std::string(" ") + readable.name;
        for (int32_t ch = 0; ch < readable.count; ++ch) {
            line.append(" ").append(FormatValue(readable, ValueOf(sample.entries[sample.firstOf[r] + ch]), 0));
        }
    }
    return line;
}

std::string SampleJson(const Invocation& inv, const SampleList& sample, const std::string& time, int64_t number,
                       double elapsedS) {
    // The ordered JSON type keeps the order of insertion: these keys first, then an array per
    // readable under its name, and "raw" last, only when it was asked for.
    Json object{{"sample", number}, {"time", time}, {"elapsed_s", elapsedS}, {"board", inv.board}};
    for (size_t r = 0; r < inv.readables.size(); ++r) {
        const Readable& readable = *inv.readables[r];
        Json values = Json::array();
        for (int32_t ch = 0; ch < readable.count; ++ch) values.push_back(ValueOf(sample.entries[sample.firstOf[r] + ch]));
        object[readable.name] = values;
    }
    if (inv.raw) object["raw"] = true;
    return object.dump();
}

// The number of lines depends on the readables alone and so stays the same from sample to sample.
// TerminalView relies on this: a shorter block would leave old lines standing below it.
std::vector<std::string> SampleBlock(const Invocation& inv, const SampleList& sample, const std::string& time,
                                     int64_t number) {
    std::vector<std::string> lines;
    lines.push_back("board " + std::to_string(inv.board) + "  sample " + std::to_string(number) + "  " + time +
                    "  (Ctrl-C ends)");
    for (size_t r = 0; r < inv.readables.size(); ++r) {
        const Readable& readable = *inv.readables[r];
        for (int32_t first = 0; first < readable.count; first += kValuesPerRow) {
            // The last channel is inclusive, and the final row may be short: 12 channels give the
            // rows 0-7 and 8-11.
            const int32_t last = std::min(first + kValuesPerRow, readable.count) - 1;
            char label[48];
            std::snprintf(label, sizeof label, "%-4s%2d-%-2d ", readable.name, first, last);
            std::string line = label;
            for (int32_t ch = first; ch <= last; ++ch) {
                line.append(" ").append(FormatValue(readable, ValueOf(sample.entries[sample.firstOf[r] + ch]), 8));
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Redraws the block over the previous one; hides the cursor while it lives.
class TerminalView {
public:
    explicit TerminalView(std::FILE* out) : out_(out) { std::fputs("\x1b[?25l", out_); }
    ~TerminalView() {
        std::fputs("\x1b[?25h", out_);
        std::fflush(out_);
    }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void Draw(const std::vector<std::string>& lines) {
        // Moves up to the first line of the previous block. The first draw has none and must skip
        // this, since terminals take a count of 0 as 1.
        if (drawn_ > 0) std::fprintf(out_, "\x1b[%zuA", drawn_);
        // Each line is cleared before it is written, or a shorter text would leave the tail of the
        // old one.
        for (const std::string& line : lines) std::fprintf(out_, "\r\x1b[2K%s\n", line.c_str());
        drawn_ = lines.size();
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    size_t drawn_ = 0;
};

}  // namespace

int RunWatch(Session& session) {
    const Invocation& inv = session.inv;
    SampleList sample;
    if (BuildSample(inv, sample) != KTMOX_SUCCESS) return ReportFailure(session, KTMOX_E_BAD_ARGUMENT, "watch");

    const int32_t intervalMs = (inv.given & kOptInterval) != 0 ? inv.intervalMs : kDefaultIntervalMs;
    const int64_t intervalNs = static_cast<int64_t>(intervalMs) * kNsPerMs;
    // JSON keeps one object per line even on a terminal, and a pipe or file gets plain lines
    // without escape sequences.
    const bool redraw = !inv.json && isatty(fileno(session.out)) != 0;

    StopOnSignal stop;
    // Declared after stop and so destroyed before it: the cursor comes back while a signal still
    // only sets the flag.
    std::optional<TerminalView> view;
    if (redraw) view.emplace(session.out);
    const int64_t startNs = MonotonicNs();
    int64_t dueNs = startNs;
    for (int64_t number = 1; inv.count == 0 || number <= inv.count; ++number) {
        const int error = ktmox_list_run(session.dev, sample.entries.data(), sample.entries.size());
        // A call cut short by Ctrl-C is the end asked for, not a failure.
        if (StopOnSignal::Requested()) break;
        if (error != KTMOX_SUCCESS) {
            // Brings the cursor back before the error is printed.
            view.reset();
            return ReportFailure(session, error, "watch");
        }
        const std::string time = UtcTimestamp();
        if (view) {
            view->Draw(SampleBlock(inv, sample, time, number));
        } else if (inv.json) {
            // Microseconds are the clock's useful resolution here.
            const double elapsedS = static_cast<double>((MonotonicNs() - startNs) / kNsPerUs) / 1e6;
            PrintLine(session, SampleJson(inv, sample, time, number, elapsedS));
        } else {
            PrintLine(session, SampleLine(inv, sample, time));
        }
        // The reader is gone (SIGPIPE ignored) or the disk full: the end, reported by the caller.
        if (std::ferror(session.out) != 0) return kExitFailed;
        // Leaves before the wait, so that the last sample is not followed by an idle interval.
        if (inv.count != 0 && number == inv.count) break;
        // A fixed grid of sample times; samples that a slow reply made late are skipped.
        dueNs += intervalNs;
        const int64_t nowNs = MonotonicNs();
        // Rounds the delay up to whole intervals, which keeps later samples on the grid. With an
        // interval of 100 ms, a due time of 100 ms and the clock at 250 ms, the delay of 150 ms
        // becomes 200 ms and the next sample is due at 300 ms. An interval of 0 would divide by
        // zero here; it skips the sleep as well, so samples follow each other at once.
        if (intervalNs > 0 && dueNs < nowNs) dueNs += (nowNs - dueNs + intervalNs - 1) / intervalNs * intervalNs;
        if (intervalNs > 0) SleepUntil(dueNs);
        // A signal can cut the sleep short, and this test keeps one more list from being run after
        // it.
        if (StopOnSignal::Requested()) break;
    }
    return kExitDone;
}

}  // namespace ktmox::tool
