#pragma once

#include "desktop/commands/command_table.hpp"
#include "desktop/lib/opener.hpp"
#include "desktop/lib/page_events.hpp"
#include "desktop/lib/permissions.hpp"
#include "model/error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Every call the page makes through the bridge: the program's own commands and the shell's
// built-in operations (events, opener), checked against the caller and the permission table.
namespace kestrune::desktop {

struct PageCallEnv {
    CommandEnv* commands = nullptr;
    const PermissionTable* permissions = nullptr;
    OpenerBackend opener;
    EventListeners* listeners = nullptr;
};

// One message of the bridge: {"cmd": name, "args": {...}, "id": n}; the answer goes back to
// the page under its id.
struct PageMessage {
    std::string name;
    nlohmann::json args;
    std::uint64_t id = 0;
};
Result<PageMessage> parse_page_message(std::string_view text);

// The script that hands the answer `envelope` (reply_envelope's JSON) of call `id` to the page.
std::string answer_delivery_script(std::uint64_t id, std::string_view envelope);

// The bridge's answer text: {"ok":true,"value":<answer>} or {"ok":false,"error":"<text>"}.
std::string reply_envelope(const CommandReply& reply);

// An error text quotes at most the first kQuotedArgumentBytes of an argument ("…" and the
// argument's length after them): a refused 100 MB file name does not come back whole. A
// message longer than kErrorMessageBytes keeps its beginning and its end.
inline constexpr std::size_t kQuotedArgumentBytes = 300;
inline constexpr std::size_t kErrorMessageBytes = 4096;
std::string quoted_argument(std::string_view text);
std::string shortened_message(std::string message);

// Answers the call exactly once through `respond` (from a worker for the long commands). Only
// the program's own page in its main window is served; other callers get the ACL refusal.
// Error texts quote the call's arguments briefly (quoted_argument).
void handle_page_call(std::string_view name, nlohmann::json args, const Caller& caller,
                      PageCallEnv& env, Responder respond);

} // namespace kestrune::desktop
