// Reading a machine file. Numbers are JSON integers or "0x..." strings; every key
// is known and given once, and every error names the source, the key and the reason.
// The file is outside input: its size and nesting are bounded and an error quotes
// only a short piece of it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "BoardDiscovery.h"
#include "RegisterMap.h"
#include "SimMachine.h"

namespace ktmox::sim {

namespace {

using nlohmann::json;

// Lower-case hex without leading zeros: 255 gives "0xff". A 64-bit value has at most 16 hex
// digits, so the 24-byte buffer cannot run out and the error code needs no check.
std::string Hex(uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    (void)ec;
    return "0x" + std::string(buf, end);
}

// A piece of the file as an error shows it: at most kMaxQuoted characters, control
// characters as '?', so one error stays one short line.
// (the parser's own messages get more room: they end with the position and the cause).
constexpr size_t kMaxQuoted = 64;
constexpr size_t kMaxQuotedParserMessage = 240;
std::string Quoted(const std::string& text, size_t limit = kMaxQuoted) {
    std::string shown = text.substr(0, limit);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

// A value as an error shows it: a scalar as written (cut short), a container by its type.
std::string Shown(const json& v) {
    if (v.is_array()) return "(an array)";
    if (v.is_object()) return "(an object)";
    return Quoted(v.dump());
}

// "0x" followed by hex digits only.
bool ParseHex(const std::string& s, uint64_t& out) {
    // from_chars takes no "0x" prefix, so the prefix is checked here and skipped, and "0x" alone
    // is refused by its size. Comparing end with last refuses trailing text: for "0x1G" end points
    // at the G. A number of more than 64 bits, such as 17 ones after the prefix, comes back as an
    // error code.
    if (s.size() <= 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    const char* last = s.data() + s.size();
    auto [end, ec] = std::from_chars(s.data() + 2, last, out, 16);
    return ec == std::errc() && end == last;
}

// One key's handler: the value and its path; false after recording an error.
using Handler = std::function<bool(const json&, const std::string&)>;
struct Field {
    const char* key;
    Handler handle;
};

// Fills a SimMachineConfig from the parsed document. Machine, Slot and Board each give Object a
// table of keys whose handlers check a value and store it through a captured reference, nesting
// down to Number. A step that fails returns false and its callers pass that straight up, so
// reading stops at the first error and the config is then only partly filled. Consistent looks at
// relations between slots, so it needs a config that Machine has read completely.
class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // Returns false so that a check can record its error and leave in one statement. The first
    // error is kept, and a later call cannot replace it with a vaguer one.
    bool Fail(const std::string& path, const std::string& reason) {
        if (error_.empty()) error_ = source_ + ": " + path + ": " + reason;
        return false;
    }
    const std::string& Error() const { return error_; }

    bool Number(const json& v, const std::string& path, uint64_t max, uint64_t& out) {
        const std::string expected = "expected an integer 0.." + Hex(max) + " or a \"0x...\" string";
        // The library marks non-negative integers as unsigned, and is_number_integer() is true for
        // them as well, so this test has to come first; the next branch then catches just the
        // negative ones. 5 is taken, while -5 and 5.0 are refused.
        if (v.is_number_unsigned()) {
            out = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            return Fail(path, "bad number " + Shown(v) + ": " + expected);
        } else if (v.is_string()) {
            if (!ParseHex(v.get_ref<const std::string&>(), out)) {
                return Fail(path, "bad number " + Shown(v) + ": " + expected);
            }
        } else {
            return Fail(path, "bad number " + Shown(v) + ": " + expected);
        }
        if (out > max) return Fail(path, "number " + Shown(v) + " out of range 0.." + Hex(max));
        return true;
    }

    template <typename T>
    bool Unsigned(const json& v, const std::string& path, uint64_t max, T& out) {
        // Reads into a local first, since Number may have written an out-of-range value before it
        // fails; out changes only on success. max must fit T, or the cast would drop high bits:
        // Slot pairs 0xFFFF with uint16_t and 0xFF with uint8_t.
        uint64_t n = 0;
        if (!Number(v, path, max, n)) return false;
        out = static_cast<T>(n);
        return true;
    }

    bool Object(const json& v, const std::string& path, std::initializer_list<Field> fields) {
        if (!v.is_object()) return Fail(path, "expected an object");
        // Walks the keys present, so a key left out keeps whatever value its field has; a required
        // one needs its own check, as Slot makes for "slot". The library's default object type is
        // sorted by key, so with two bad keys the alphabetically first is reported, not the first
        // in the file.
        for (const auto& item : v.items()) {
            const std::string& key = item.key();
            // The top object has an empty path, so its keys stand without a leading dot: "slots",
            // then "slots[2].bus" further down.
            const std::string at = path.empty() ? Quoted(key) : path + "." + Quoted(key);
            auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return key == f.key; });
            if (field == fields.end()) return Fail(at, "unknown key");
            if (!field->handle(item.value(), at)) return false;
        }
        return true;
    }

    bool Array(const json& v, const std::string& path, const std::function<bool(const json&, const std::string&)>& each) {
        if (!v.is_array()) return Fail(path, "expected an array");
        for (size_t i = 0; i < v.size(); ++i) {
            if (!each(v[i], path + "[" + std::to_string(i) + "]")) return false;
        }
        return true;
    }

    // An object keyed by decimal channel numbers below `count`, each holding a number up to max.
    template <typename T, size_t N>
    bool ChannelMap(const json& v, const std::string& path, uint64_t max, std::array<std::optional<T>, N>& out) {
        if (!v.is_object()) return Fail(path, "expected an object keyed by channel number");
        for (const auto& [key, value] : v.items()) {
            const std::string at = path + "." + Quoted(key);
            unsigned channel = 0;
            auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), channel, 10);
            // from_chars stops quietly at the first character it cannot use, so end must be
            // compared with the key's end: "3x" reads 3 and is still refused. "-1" fails because
            // the target is unsigned. The bound N keeps the index below inside out; channels not
            // named keep the value they had.
            if (key.empty() || ec != std::errc() || end != key.data() + key.size() || channel >= N) {
                return Fail(at, "bad channel \"" + Quoted(key) + "\": expected 0.." + std::to_string(N - 1));
            }
            T n{};
            if (!Unsigned(value, at, max, n)) return false;
            out[channel] = n;
        }
        return true;
    }

    bool Board(const json& v, const std::string& path, SimBoardConfig& board) {
        return Object(
            v, path,
            {
                {"ad_polls",
                 [&](const json& a, const std::string& at) {
                     if (!a.is_array() || a.size() != board.adPolls.size()) {
                         return Fail(at, "expected an array of " + std::to_string(board.adPolls.size()) +
                                             " poll counts (null = never ready)");
                     }
                     for (size_t u = 0; u < a.size(); ++u) {
                         const std::string unitPath = at + "[" + std::to_string(u) + "]";
                         // null has to be caught before Unsigned, which would refuse it as a bad
                         // number.
                         if (a[u].is_null()) {
                             board.adPolls[u] = std::nullopt;
                             continue;
                         }
                         uint32_t polls = 0;
                         if (!Unsigned(a[u], unitPath, UINT32_MAX, polls)) return false;
                         board.adPolls[u] = polls;
                     }
                     return true;
                 }},
                {"ad_inputs", [&](const json& m, const std::string& at) { return ChannelMap(m, at, 0xFFFF, board.adInputs); }},
                {"ad_noise", [&](const json& n, const std::string& at) { return Unsigned(n, at, reg::kAdCodeMask, board.adNoise); }},
                {"pio_inputs", [&](const json& m, const std::string& at) { return ChannelMap(m, at, 0xFFFF, board.pioInputs); }},
                {"int_pending", [&](const json& n, const std::string& at) { return Unsigned(n, at, 0xFF, board.intPending); }},
            });
    }

    bool Slot(const json& v, const std::string& path, SimSlotConfig& slot) {
        bool haveSlot = false;
        // Builds a handler for one field. The handler outlives this call, but it refers to the
        // slot member itself, and slot outlives the Object call that runs it.
        auto u16 = [&](uint16_t& out) {
            return [&](const json& n, const std::string& at) { return Unsigned(n, at, 0xFFFF, out); };
        };
        auto u8 = [&](uint8_t& out) {
            return [&](const json& n, const std::string& at) { return Unsigned(n, at, 0xFF, out); };
        };
        const bool ok = Object(
            v, path,
            {
                {"bus", [&](const json& n, const std::string& at) { return Unsigned(n, at, kPciBusCount - 1, slot.bus); }},
                {"slot",
                 [&](const json& n, const std::string& at) {
                     haveSlot = true;
                     return Unsigned(n, at, kPciDeviceCount - 1, slot.device);
                 }},
                {"vendor_id", u16(slot.vendorId)},
                {"device_id", u16(slot.deviceId)},
                {"subsystem_vendor_id", u16(slot.subsystemVendorId)},
                {"subsystem_id", u16(slot.subsystemId)},
                {"revision_id", u8(slot.revisionId)},
                {"irq_line", u8(slot.irqLine)},
                {"io_bases",
                 [&](const json& a, const std::string& at) {
                     // Only an array is measured here; other types go on to Array, which words
                     // that error. The limit is checked before the old bases are cleared and a new
                     // one is read.
                     if (a.is_array() && a.size() > kPciBarCount) {
                         return Fail(at, "at most " + std::to_string(kPciBarCount) + " base address registers");
                     }
                     // The given list replaces the bases the slot had, so "io_bases": [] leaves it
                     // with none.
                     slot.ioBases.clear();
                     return Array(a, at, [&](const json& n, const std::string& item) {
                         uint16_t base = 0;
                         if (!Unsigned(n, item, 0xFFFF, base)) return false;
                         slot.ioBases.push_back(base);
                         return true;
                     });
                 }},
                {"assign_fails",
                 [&](const json& b, const std::string& at) {
                     if (!b.is_boolean()) return Fail(at, "expected true or false");
                     slot.assignFails = b.get<bool>();
                     return true;
                 }},
                {"translate",
                 [&](const json& s, const std::string& at) {
                     static const std::pair<const char*, Translation> kModes[] = {
                         {"io", Translation::Io}, {"memory", Translation::Memory}, {"fails", Translation::Fails}};
                     for (const auto& [name, mode] : kModes) {
                         // get_ref throws on a value that is not a string, so the type is tested
                         // first and a number or null ends in the error below.
                         if (s.is_string() && s.get_ref<const std::string&>() == name) {
                             slot.translate = mode;
                             return true;
                         }
                     }
                     return Fail(at, "bad value " + Shown(s) + ": expected \"io\", \"memory\" or \"fails\"");
                 }},
                {"board", [&](const json& b, const std::string& at) { return Board(b, at, slot.board); }},
            });
        if (!ok) return false;
        if (!haveSlot) return Fail(path + ".slot", "missing");
        return true;
    }

    bool Machine(const json& v, SimMachineConfig& config) {
        if (!v.is_object()) return Fail("(top level)", "expected an object");
        return Object(
            v, "",
            {
                {"buses",
                 [&](const json& a, const std::string& at) {
                     // Makes the list present even for "buses": [], with which Consistent refuses
                     // every slot. Consistent skips the bus check only when there is no list at
                     // all.
                     config.buses.emplace();
                     return Array(a, at, [&](const json& n, const std::string& item) {
                         uint32_t bus = 0;
                         if (!Unsigned(n, item, kPciBusCount - 1, bus)) return false;
                         config.buses->push_back(bus);
                         return true;
                     });
                 }},
                {"fail_create_device", [&](const json& n, const std::string& at) { return Unsigned(n, at, UINT32_MAX, config.failCreateDevice); }},
                {"fail_create_link", [&](const json& n, const std::string& at) { return Unsigned(n, at, UINT32_MAX, config.failCreateLink); }},
                {"slots",
                 [&](const json& a, const std::string& at) {
                     return Array(a, at, [&](const json& s, const std::string& item) {
                         config.slots.emplace_back();
                         return Slot(s, item, config.slots.back());
                     });
                 }},
            });
    }

    // What a machine must hold together: slots on existing buses, one slot entry per
    // place, and port windows that do not overlap.
    bool Consistent(const SimMachineConfig& config) {
        std::vector<int> owner(0x10000, -1);  // slot index claiming each port
        for (size_t i = 0; i < config.slots.size(); ++i) {
            const SimSlotConfig& slot = config.slots[i];
            const std::string path = "slots[" + std::to_string(i) + "]";
            if (config.buses && std::find(config.buses->begin(), config.buses->end(), slot.bus) == config.buses->end()) {
                return Fail(path + ".bus", "bus " + std::to_string(slot.bus) + " is not in \"buses\"");
            }
            for (size_t j = 0; j < i; ++j) {
                if (config.slots[j].bus == slot.bus && config.slots[j].device == slot.device) {
                    return Fail(path + ".slot", "bus " + std::to_string(slot.bus) + " slot " +
                                                    std::to_string(slot.device) + " already given by slots[" +
                                                    std::to_string(j) + "]");
                }
            }
            if (slot.ioBases.size() < 2) continue;  // such a slot is never placed in the port space
            const uint32_t sizes[2] = {reg::kLcrWindowSize, reg::kAdrWindowSize};
            for (size_t w = 0; w < 2; ++w) {
                for (uint32_t k = 0; k < sizes[w]; ++k) {
                    // Ports past 0xFFFF wrap to 0, which keeps the index inside owner: base 0xFFF0
                    // with k = 0x20 marks port 0x0010.
                    int& who = owner[(slot.ioBases[w] + k) & 0xFFFF];
                    if (who >= 0) {
                        return Fail(path + ".io_bases[" + std::to_string(w) + "]",
                                    "window at " + Hex(slot.ioBases[w]) + " overlaps a window of slots[" +
                                        std::to_string(who) + "]");
                    }
                    who = static_cast<int>(i);
                }
            }
        }
        return true;
    }

private:
    std::string source_;
    std::string error_;
};

// What the parser itself does not check, watched while it reads: nesting deeper
// than a machine file needs (an error would otherwise have to walk and quote it)
// and a key given twice in one object (the parser keeps the last one silently).
// Tracks the path of the value being read, for the message.
class StructureCheck {
public:
    // Called by the parser as it reads. Returning false makes the parser discard that piece but go
    // on reading, so calls keep coming after an error; the early return then leaves frames_, no
    // longer in step with the document, untouched.
    bool Event(int depth, json::parse_event_t event, const json& parsed) {
        if (!error_.empty()) return false;  // nothing more is kept once the file is refused
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The parser gives the outermost container depth 0, so exactly
                // kMaxMachineFileDepth levels are accepted and the next is refused. The frame is
                // not pushed yet, so Path() names the place of the container that is too deep.
                if (depth >= static_cast<int>(kMaxMachineFileDepth)) {
                    error_ = Path() + ": nested deeper than " + std::to_string(kMaxMachineFileDepth) + " levels";
                    return false;
                }
                frames_.push_back({event == json::parse_event_t::array_start, 0, {}, {}});
                return true;
            case json::parse_event_t::key: {
                Frame& object = frames_.back();
                // Stored before the duplicate test so that Path() ends in the repeated key. The
                // set of keys belongs to one frame, so the same key in two different slots is no
                // duplicate.
                object.key = parsed.get<std::string>();
                if (!object.keys.insert(object.key).second) {
                    error_ = Path() + ": duplicate key";
                    return false;
                }
                return true;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The closed container is itself a value of the one around it, so its frame goes
                // first and then the parent is advanced: in [[1,2],3] the inner end moves the
                // outer index from 0 to 1, where 3 is read.
                frames_.pop_back();
                ValueDone();
                return true;
            case json::parse_event_t::value: ValueDone(); return true;
        }
        return true;
    }
    const std::string& Error() const { return error_; }

private:
    struct Frame {
        bool array;
        size_t index;            // of the element being read, in an array
        std::string key;         // being read, in an object
        std::set<std::string> keys;
    };
    void ValueDone() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }
    // Joins the frames from the outside in: an object at key "slots", an array at index 1 and an
    // object at key "bus" give slots[1].bus.
    std::string Path() const {
        std::string path;
        for (const Frame& f : frames_) {
            if (f.array) {
                path.append("[").append(std::to_string(f.index)).append("]");
            } else {
                path.append(path.empty() ? "" : ".").append(Quoted(f.key));
            }
        }
        return path.empty() ? "(document)" : path;
    }

    std::vector<Frame> frames_;
    std::string error_;
};

}  // namespace

std::optional<SimMachineConfig> ParseMachineConfig(const std::string& text, const std::string& sourceName,
                                                   std::string& error) {
    if (text.size() > kMaxMachineFileSize) {
        error = sourceName + ": (document): larger than " + std::to_string(kMaxMachineFileSize) + " bytes";
        return std::nullopt;
    }
    Reader reader(sourceName);
    StructureCheck structure;
    json document;
    try {
        document = json::parse(text, [&structure](int depth, json::parse_event_t event, json& parsed) {
            return structure.Event(depth, event, parsed);
        });
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so it is caught first. Bad syntax ends here
        // even if StructureCheck refused something earlier in the text, as parsing had gone on.
        error = sourceName + ": (document): malformed JSON: " + Quoted(e.what(), kMaxQuotedParserMessage);
        return std::nullopt;
    } catch (const json::exception& e) {  // e.g. a number too large for a double
        error = sourceName + ": (document): unusable JSON: " + Quoted(e.what(), kMaxQuotedParserMessage);
        return std::nullopt;
    }
    // A refusal by StructureCheck does not throw: parse() returns with pieces left out. Testing it
    // before Machine keeps the reader from reporting a misleading error about what remains.
    if (!structure.Error().empty()) {
        error = sourceName + ": " + structure.Error();
        return std::nullopt;
    }
    SimMachineConfig config;
    // The order matters: Consistent runs only on a config that Machine read to the end, and
    // whichever of the two fails has left its message in the same reader. A partly filled config
    // is dropped here and does not reach the caller.
    if (!reader.Machine(document, config) || !reader.Consistent(config)) {
        error = reader.Error();
        return std::nullopt;
    }
    return config;
}

}  // namespace ktmox::sim
