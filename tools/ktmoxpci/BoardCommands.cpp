// info, the reads and the one-command writes.
#include <nlohmann/json.hpp>

#include <vector>

#include "Errors.h"
#include "Session.h"

namespace ktmox::tool {

namespace {

using Json = nlohmann::ordered_json;

// digits is a minimum width: a larger value is printed in full. Hex(0x5, 1) gives 0x5 and Hex(0x5,
// 4) gives 0x0005. The buffer has room for all eight digits of a 32-bit value.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string ChannelText(int32_t index) { return index == KTMOX_ALL ? "all" : std::to_string(index); }

// A board record field the device does not carry shows as "-" (null in JSON).
std::string ReportedText(int32_t value) { return value == KTMOX_NOT_REPORTED ? "-" : std::to_string(value); }
Json ReportedJson(int32_t value) { return value == KTMOX_NOT_REPORTED ? Json(nullptr) : Json(value); }

// Ids and addresses go out as plain numbers here, while the table in BoardRow shows them in hex.
// The keys keep the order written, since Json is the ordered variant.
Json BoardJson(const ktmox_board& b) {
    return Json{{"index", b.index},
                {"number", b.number},
                {"bus", ReportedJson(b.bus)},
                {"slot", ReportedJson(b.slot)},
                {"vendor_id", b.vendor_id},
                {"device_id", b.device_id},
                {"subsystem_vendor_id", b.subsystem_vendor_id},
                {"subsystem_id", b.subsystem_id},
                {"revision", b.revision},
                {"irq", b.irq},
                {"base_adr", b.base_adr},
                {"base_lcr", b.base_lcr},
                {"usable", b.usable != 0}};
}

// The column widths have to match kBoardHeader; a change in one needs the same change in the
// other. The temporary strings behind c_str() live until the snprintf call has ended.
std::string BoardRow(const ktmox_board& b) {
    char row[160];
    std::snprintf(row, sizeof row, "%-6d %-4s %-5s %-7s %-7s %-10s %-10s %-4d %-4d %-7s %-7s %-7d %s", b.index,
                  ReportedText(b.bus).c_str(), ReportedText(b.slot).c_str(),
                  Hex(static_cast<uint32_t>(b.vendor_id), 4).c_str(), Hex(static_cast<uint32_t>(b.device_id), 4).c_str(),
                  Hex(static_cast<uint32_t>(b.subsystem_vendor_id), 4).c_str(),
                  Hex(static_cast<uint32_t>(b.subsystem_id), 4).c_str(), b.revision, b.irq, Hex(b.base_adr, 4).c_str(),
                  Hex(b.base_lcr, 4).c_str(), b.number, b.usable != 0 ? "yes" : "no");
    return row;
}

constexpr const char* kBoardHeader =
    "board  bus  slot  vendor  device  subvendor  subsystem  rev  irq  base    lcr     number  usable";

// The upper 16 bits are the number before the dot, the lower 16 the one after it: 0x00010002 gives
// "1.2 (0x00010002)".
std::string DriverVersionText(uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + " (" + Hex(version, 8) + ")";
}

std::string ValueText(const Readable& readable, int32_t value) {
    return readable.format == ValueFormat::Hex16 ? Hex(static_cast<uint32_t>(value), 4) : std::to_string(value);
}

}  // namespace

// Returns the exit code for a failure, so that a command can report and leave in one return
// statement.
int ReportFailure(const Session& session, int error, const std::string& commandText) {
    const ErrorContext context{session.device, session.inv.board, commandText};
    PrintMessage(session, DescribeError(error, context));
    return kExitFailed;
}

// Messages go to err, so that out carries nothing but results and can be piped into another
// program.
void PrintMessage(const Session& session, const std::string& message) {
    std::fprintf(session.err, "ktmoxpci: %s\n", message.c_str());
    std::fflush(session.err);
}

void PrintLine(const Session& session, const std::string& line) {
    std::fputs(line.c_str(), session.out);
    std::fputc('\n', session.out);
    // Flushed line by line, so that a reader at the other end of a pipe gets each line at once.
    std::fflush(session.out);
}

// All queries are made before the first line is printed, so a failure leaves no partial output
// behind.
int RunInfo(Session& session) {
    const Invocation& inv = session.inv;
    int32_t count = 0;
    uint32_t mask = 0;
    uint32_t driverVersion = 0;
    int error = ktmox_boards(session.dev, &count, &mask);
    if (error == KTMOX_SUCCESS) error = ktmox_driver_version(session.dev, &driverVersion);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "info");

    std::vector<ktmox_board> boards;
    for (int32_t i = 0; i < KTMOX_MAX_BOARDS; ++i) {
        // With --board that one board is queried even if the mask lacks it, so the user gets the
        // library's answer and not an empty list. Without it the mask decides: 0x5 selects boards
        // 0 and 2.
        const bool wanted = (inv.given & kOptBoard) != 0 ? i == inv.board : (mask & (1u << i)) != 0;
        if (!wanted) continue;
        ktmox_board board{};
        if ((error = ktmox_board_info(session.dev, i, &board)) != KTMOX_SUCCESS) {
            return ReportFailure(session, error, "info");
        }
        boards.push_back(board);
    }

    if (inv.json) {
        Json list = Json::array();
        for (const ktmox_board& b : boards) list.push_back(BoardJson(b));
        const Json info{{"library_version", ktmox_version()},
                        {"driver_version", Hex(driverVersion, 8)},
                        {"device", session.device},
                        {"board_count", count},
                        {"present_mask", mask},
                        {"boards", list}};
        PrintLine(session, info.dump());
        return kExitDone;
    }
    PrintLine(session, std::string("library   libktmox ") + ktmox_version());
    PrintLine(session, "driver    " + DriverVersionText(driverVersion));
    PrintLine(session, "device    " + session.device);
    PrintLine(session, "boards    " + std::to_string(count) + " (present mask " + Hex(mask, 1) + ")");
    // Without boards the heading of the table is left out as well.
    if (boards.empty()) return kExitDone;
    PrintLine(session, "");
    PrintLine(session, kBoardHeader);
    for (const ktmox_board& b : boards) PrintLine(session, BoardRow(b));
    return kExitDone;
}

int RunRead(Session& session) {
    const Invocation& inv = session.inv;
    const Readable& readable = *FindReadable(inv.command->readable);
    // The raw operation is used only where the function has one; 0 means it has none.
    const int32_t op = inv.raw && readable.rawOp != 0 ? readable.rawOp : readable.op;
    // One list for "all": every channel in one round trip.
    std::vector<ktmox_entry> entries;
    for (int32_t ch = 0; ch < readable.count; ++ch) {
        // For a single channel the same loop yields a list of one entry, so both cases share the
        // code below.
        if (inv.index != KTMOX_ALL && ch != inv.index) continue;
        ktmox_entry entry{};
        if (ktmox_entry_set(&entry, inv.board, op, ch, 0) != KTMOX_SUCCESS) {
            return ReportFailure(session, KTMOX_E_BAD_ARGUMENT, CommandPath(*inv.command));
        }
        entries.push_back(entry);
    }
    // The result is kept but not acted on yet: some entries may have succeeded although the list
    // reports an error.
    const int listError = ktmox_list_run(session.dev, entries.data(), entries.size());

    const std::string path = CommandPath(*inv.command);
    size_t succeeded = 0;
    for (const ktmox_entry& entry : entries) succeeded += entry.error == KTMOX_SUCCESS ? 1 : 0;
    if (succeeded == 0) {
        // Nothing was read: no output, only the cause (the list's result names it;
        // the entries of a list refused as a whole may only say "not run").
        return ReportFailure(session, listError, path + " " + ChannelText(inv.index));
    }
    int firstError = KTMOX_SUCCESS;
    std::string firstCommand;
    Json values = Json::array();
    for (const ktmox_entry& entry : entries) {
        int32_t value = 0;
        const int error = ktmox_entry_value(&entry, &value);
        // Only the first failure goes to the message at the end. In text output a failed channel
        // has no line, while in JSON each one carries its own error.
        if (error != KTMOX_SUCCESS && firstError == KTMOX_SUCCESS) {
            firstError = error;
            firstCommand = path + " " + std::to_string(entry.channel);
        }
        if (inv.json) {
            // The key for the channel number is the function's unit, and a failed channel stays in
            // the list with a null value.
            Json item{{readable.unit, entry.channel}, {"value", error == KTMOX_SUCCESS ? Json(value) : Json(nullptr)}};
            if (error != KTMOX_SUCCESS) item["error"] = ktmox_strerror(error);
            values.push_back(item);
        } else if (error == KTMOX_SUCCESS) {
            PrintLine(session, std::to_string(entry.channel) + " " + ValueText(readable, value));
        }
    }
    if (inv.json) {
        Json reply{{"board", inv.board}, {readable.name, values}};
        // "raw" appears only for functions that have a raw form, where it tells how to read the
        // values.
        if (readable.rawOp != 0) reply["raw"] = inv.raw;
        PrintLine(session, reply.dump());
    }
    // One failed channel makes the exit code a failure, even though the values that could be read
    // have been printed.
    return firstError == KTMOX_SUCCESS ? kExitDone : ReportFailure(session, firstError, firstCommand);
}

// "all" stays a single entry with KTMOX_ALL here, unlike RunRead, which makes one entry per
// channel to get each value back.
int RunWrite(Session& session) {
    const Invocation& inv = session.inv;
    const Command& command = *inv.command;
    const int32_t op = inv.raw && command.rawOp != 0 ? command.rawOp : command.op;
    std::string text = CommandPath(command);
    // Only a leading channel is added to the text for messages, as in "da write all"; a command
    // such as "enc zpole" is named by its path alone.
    if (command.args[0].kind == ArgKind::IndexOrAll) text.append(" ").append(ChannelText(inv.index));
    ktmox_entry entry{};
    int error = ktmox_entry_set(&entry, inv.board, op, inv.index, inv.value);
    // An entry that ktmox_entry_set refuses is not run, so bad arguments do not reach the list
    // call.
    if (error == KTMOX_SUCCESS) error = ktmox_list_run(session.dev, &entry, 1);
    return error == KTMOX_SUCCESS ? kExitDone : ReportFailure(session, error, text);
}

}  // namespace ktmox::tool
