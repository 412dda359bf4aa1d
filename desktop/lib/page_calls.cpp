/*
 * Turns a page's message into a call, runs it, and turns the reply into a script that hands the
 * answer back. handle_page_call is the gate: it wraps the responder so that errors quote long
 * arguments briefly, refuses callers other than the local main page, then sends built-in
 * operations through the permission check to run_builtin and other names to dispatch_command. The
 * shortening needs facts about the arguments, so these are gathered before the arguments are moved
 * away. Replies are JSON text throughout and are pasted into the envelope and the script
 * unescaped.
 */
#include "desktop/lib/page_calls.hpp"

#include "desktop/commands/command_args.hpp"
#include "model/json_writer.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <vector>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

// The page never chooses the program that opens something.
Status refuse_chosen_program(const Json& json, std::string_view target, bool url) {
    const auto it = json.is_object() ? json.find("with") : json.end();
    // "with": null counts as absent. Any other value is refused with the same text as a target
    // outside the scope.
    if (json.is_object() && it != json.end() && !it->is_null()) {
        return fail(url ? url_refusal_text(target) : path_refusal_text(target));
    }
    return {};
}

// Accepts a single text as a list of one. One item that is not a text fails the whole list, and an
// empty list passes.
Result<std::vector<std::string>> path_list(std::string_view requested, const Json& args) {
    const auto it = args.is_object() ? args.find("paths") : args.end();
    if (!args.is_object() || it == args.end()) {
        return fail(argument_error(requested, "paths", "missing required key paths"));
    }
    std::vector<std::string> paths;
    if (it->is_string()) {
        paths.push_back(it->get<std::string>());
        return paths;
    }
    if (!it->is_array()) {
        return fail(argument_error(requested, "paths", "expected a list of texts"));
    }
    for (const Json& item : *it) {
        if (!item.is_string()) {
            return fail(argument_error(requested, "paths", "expected a list of texts"));
        }
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

// An argument too long to quote whole, kept by its quote, its length and a hash of it (not a
// second copy of a 100 MB text).
struct LongText {
    std::string quoted;
    std::string_view head; // into `quoted`
    std::size_t size = 0;
    std::size_t hash = 0;
};

// The arguments (at any depth) too long to quote whole, the longest first, so that a text
// inside another is found in what is left.
std::vector<LongText> long_texts(const Json& args) {
    std::vector<LongText> texts;
    // An explicit stack instead of recursion, so deeply nested arguments cannot exhaust the call
    // stack. Object keys are not visited, only values.
    std::vector<const Json*> pending{&args};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            const auto& text = value->get_ref<const std::string&>();
            if (text.size() > kQuotedArgumentBytes) {
                texts.push_back(
                    {quoted_argument(text), {}, text.size(), std::hash<std::string>{}(text)});
            }
        } else if (value->is_structured()) {
            for (const Json& item : *value) {
                pending.push_back(&item);
            }
        }
    }
    std::sort(texts.begin(), texts.end(),
              [](const LongText& a, const LongText& b) { return a.size > b.size; });
    // Set only now, because growing and sorting the vector moves the strings and could leave an
    // earlier view dangling. Moving the whole vector afterwards leaves its elements in place.
    for (LongText& text : texts) {
        text.head = std::string_view(text.quoted).substr(0, kQuotedArgumentBytes / 2);
    }
    return texts;
}

// Finds each long text by its head, then confirms it by size and hash before putting the short
// quote in its place, so the full text need not be kept for comparing.
std::string with_short_quotes(std::string message, const std::vector<LongText>& texts) {
    // A few near misses per text (an argument the message quotes changed) are looked at; the
    // rest is left to the cut of a long message.
    constexpr int kMissesLookedAt = 8;
    for (const LongText& text : texts) {
        int misses = 0;
        std::size_t at = message.find(text.head);
        while (at != std::string::npos && misses < kMissesLookedAt) {
            const std::string_view here = std::string_view(message).substr(at, text.size);
            // Near the end of the message the slice is shorter than the text and counts as a miss.
            // The standard guarantees that string and string_view hash equal contents alike.
            if (here.size() == text.size && std::hash<std::string_view>{}(here) == text.hash) {
                message.replace(at, text.size, text.quoted);
                // Continues after the inserted quote, which itself begins with head and would
                // otherwise be found again.
                at = message.find(text.head, at + text.quoted.size());
            } else {
                ++misses;
                at = message.find(text.head, at + 1);
            }
        }
    }
    return shortened_message(std::move(message));
}

// Out of line: g++ 12 inlines it into the reply and then warns about the error it reads.
[[gnu::noinline]] Error with_short_quotes(const Error& error, const std::vector<LongText>& texts) {
    const auto chain = error.chain();
    Error out(with_short_quotes(chain.back(), texts));
    // Rebuilds from the last entry to the first, which keeps the chain's order: with three
    // entries, 2 is the base, then 1 and 0 are added as context.
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        out = std::move(out).with_context(with_short_quotes(chain[i], texts));
    }
    return out;
}

// Answers with errors that quote long arguments by their beginning only.
Responder quoting_briefly(const Json& args, Responder respond) {
    // Shared, so copies of the returned responder use one list. It holds no reference to args,
    // which may be gone when the answer comes.
    auto texts = std::make_shared<const std::vector<LongText>>(long_texts(args));
    return [texts, respond = std::move(respond)](CommandReply reply) {
        if (reply) {
            respond(std::move(reply));
            return;
        }
        Error error = with_short_quotes(reply.error(), *texts);
        respond(fail(std::move(error)));
    };
}

CommandReply null_reply(const Status& status) {
    if (!status) {
        return fail(status.error());
    }
    return std::string("null");
}

// Expects a call that has already passed the permission check. The operation is chosen from
// call.operation; the requested name serves only for error texts.
CommandReply run_builtin(std::string_view requested, const AllowedCall& call, const Json& json,
                         PageCallEnv& env) {
    const CommandArgs args(requested, json);
    const std::string_view group = call.operation.group;
    const std::string_view command = call.operation.command;
    // Without a listener table these operations fall through to the refusal at the end.
    if (group == "event" && env.listeners != nullptr) {
        if (command == "listen") {
            auto event = args.text("event");
            if (!event) {
                return fail(event.error());
            }
            // The listener's id is the reply, as a bare JSON number that the page later sends back
            // as "id" to unlisten.
            return std::to_string(env.listeners->listen(*event));
        }
        if (command == "unlisten") {
            auto id = args.u64("id");
            if (!id) {
                return fail(id.error());
            }
            env.listeners->unlisten(*id);
            return std::string("null");
        }
    }
    if (group == "opener" && (command == "open_url" || command == "open_path")) {
        const bool url = command == "open_url";
        auto target = args.text(url ? "url" : "path");
        if (!target) {
            return fail(target.error());
        }
        if (auto chosen = refuse_chosen_program(json, *target, url); !chosen) {
            return fail(chosen.error());
        }
        return null_reply(url ? open_url_in_scope(env.opener, call, *target)
                              : open_path_in_scope(env.opener, call, *target));
    }
    if (group == "opener" && command == "reveal_item_in_dir") {
        auto paths = path_list(requested, json);
        if (!paths) {
            return fail(paths.error());
        }
        return null_reply(reveal_items(env.opener, *paths));
    }
    // Granted but not offered by this shell.
    return fail(not_allowed_by_acl_text(requested));
}

} // namespace

std::string quoted_argument(std::string_view text) {
    if (text.size() <= kQuotedArgumentBytes) {
        return std::string(text);
    }
    std::size_t end = kQuotedArgumentBytes;
    // text[end] is the first byte cut off, and it exists because the text is longer than the
    // limit. If a three-byte character starts one byte before the limit, end steps back once and
    // the character is dropped whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end; // not inside a UTF-8 character
    }
    return fmt::format("{}… ({} bytes)", text.substr(0, end), text.size());
}

std::string shortened_message(std::string message) {
    if (message.size() <= kErrorMessageBytes) {
        return message;
    }
    // Keeps at most half the limit from the front and a quarter from the end, so the result stays
    // below the limit even with the mark between them. Both cuts move towards less text to avoid
    // splitting a UTF-8 character.
    std::size_t head = kErrorMessageBytes / 2;
    while (head > 0 && (static_cast<unsigned char>(message[head]) & 0xc0) == 0x80) {
        --head;
    }
    std::size_t tail = message.size() - kErrorMessageBytes / 4;
    while (tail < message.size() && (static_cast<unsigned char>(message[tail]) & 0xc0) == 0x80) {
        ++tail;
    }
    return message.substr(0, head) + " … " + message.substr(tail);
}

Result<PageMessage> parse_page_message(std::string_view text) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return fail(std::string("the page sent a message that is not a JSON object"));
    }
    const auto name = message.find("cmd");
    if (name == message.end() || !name->is_string()) {
        return fail(std::string("the page sent a message without a command name"));
    }
    PageMessage out{name->get<std::string>(), Json::object()};
    // Missing args become an empty object; args of another JSON type are passed on for the command
    // to judge.
    if (const auto args = message.find("args"); args != message.end()) {
        out.args = std::move(*args);
    }
    if (const auto id = message.find("id"); id != message.end()) {
        // 7 passes; -1, 1.5 and "7" fail. A message without an id keeps the default of
        // PageMessage.
        if (!id->is_number_unsigned()) {
            return fail(std::string("the page sent a message whose id is not a whole number"));
        }
        out.id = id->get<std::uint64_t>();
    }
    return out;
}

// For id 7 and a null value the script ends in (7,{"ok":true,"value":null}); and the && makes it
// do nothing on a page that has not defined the function.
std::string answer_delivery_script(std::uint64_t id, std::string_view envelope) {
    std::string script = "window.__KESTRUNE_ANSWER__&&window.__KESTRUNE_ANSWER__(";
    script += std::to_string(id);
    script += ',';
    script += envelope;
    script += ");";
    return script;
}

std::string reply_envelope(const CommandReply& reply) {
    std::string out;
    if (reply) {
        out = "{\"ok\":true,\"value\":";
        // Inserted as it is, so a command must reply with valid JSON: a text needs its own quotes.
        // Error text is plain and goes through json_string.
        out += *reply;
        out += '}';
    } else {
        out = "{\"ok\":false,\"error\":";
        out += json_string(reply.error().full_text());
        out += '}';
    }
    return out;
}

void handle_page_call(std::string_view name, Json args, const Caller& caller, PageCallEnv& env,
                      Responder respond) {
    // Must come before args is moved into dispatch_command, and before the first respond, so that
    // refusals are shortened too.
    respond = quoting_briefly(args, std::move(respond));
    if (!caller.local_page || caller.window_label != "main") {
        respond(fail(not_allowed_by_acl_text(name)));
        return;
    }
    if (names_builtin_operation(name)) {
        static const PermissionTable empty;
        // A missing permission table is treated as an empty one rather than as a reason to skip
        // the check.
        const PermissionTable& table = env.permissions != nullptr ? *env.permissions : empty;
        auto allowed = check_operation_access(table, name, caller);
        if (!allowed) {
            respond(fail(std::move(allowed.error())));
            return;
        }
        respond(run_builtin(name, *allowed, args, env));
        return;
    }
    if (env.commands == nullptr) {
        respond(fail(command_not_found_text(name)));
        return;
    }
    dispatch_command(name, std::move(args), *env.commands, std::move(respond));
}

} // namespace kestrune::desktop
