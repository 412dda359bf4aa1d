/*
 * Decides whether the page may call a built-in operation and with which values.
 * check_operation_access finds a grant that fits the caller and returns the scopes that apply; it
 * never sees the arguments, so a bounded value needs a separate scope_allows call on that result.
 * Both refuse unless something in the table allows. The returned AllowedCall holds pointers into
 * the table and views of the requested name, so both must outlive it.
 */
#include "desktop/lib/permissions.hpp"

#include <algorithm>
#include <array>

namespace kestrune::desktop {
namespace {

constexpr std::array<std::string_view, 10> kGroups = {
    "event", "window", "webview", "app", "path", "image", "resources", "menu", "tray", "opener"};

constexpr std::string_view kMainWindow = "main";

// Splits at the first dot and needs text on both sides: "a.b.c" gives "a" and "b.c", while ".x"
// and "x." give nothing.
std::optional<OperationName> split_operation(std::string_view requested) {
    const auto dot = requested.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == requested.size()) {
        return std::nullopt;
    }
    return OperationName{requested.substr(0, dot), requested.substr(dot + 1)};
}

PermissionTable make_page_permissions() {
    PermissionTable table;
    // Command scope 0: the open-path operation may name any path; what it refuses to open
    // (programs and launchers) is the opener's own rule.
    table.command_scopes.push_back(Scope{{{"path", "**"}}, {}});
    table.group_scopes.push_back(GroupScope{
        "opener",
        Scope{{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}},
              {}}});
    const auto grant = [&](std::string_view group, std::string_view command,
                           std::optional<std::size_t> scope = std::nullopt) {
        table.grants.push_back(Grant{{group, command}, {kMainWindow}, true, scope});
    };
    grant("event", "listen");
    grant("event", "unlisten");
    grant("opener", "open_url");
    // The 0 is a position in command_scopes, so a scope pushed ahead of the existing one would
    // change what this grant means.
    grant("opener", "open_path", 0);
    grant("opener", "reveal_item_in_dir");
    return table;
}

bool entries_match(const std::vector<ScopeEntry>& entries, std::string_view key,
                   std::string_view value) {
    return std::any_of(entries.begin(), entries.end(), [&](const ScopeEntry& entry) {
        return entry.key == key && wildcard_match(entry.pattern, value);
    });
}

} // namespace

const PermissionTable& page_permissions() {
    static const PermissionTable table = make_page_permissions();
    return table;
}

std::span<const std::string_view> builtin_groups() {
    return kGroups;
}

bool names_builtin_operation(std::string_view requested) {
    const auto name = split_operation(requested);
    // Only the group is compared, so an unknown command in a known group still counts as an
    // operation and is refused for want of a grant.
    return name && std::find(kGroups.begin(), kGroups.end(), name->group) != kGroups.end();
}

bool is_local_page_uri(std::string_view uri) {
    // The closing slash matters: without it, a host that merely begins with "localhost" would pass
    // too.
    return uri.starts_with("kestrune://localhost/");
}

std::string not_allowed_by_acl_text(std::string_view requested) {
    return "Command " + std::string(requested) + " not allowed by ACL";
}

Result<AllowedCall> check_operation_access(const PermissionTable& table, std::string_view requested,
                                           const Caller& caller) {
    const auto name = split_operation(requested);
    if (!name) {
        return fail(not_allowed_by_acl_text(requested));
    }
    for (const Grant& grant : table.grants) {
        if (!(grant.operation == *name)) {
            continue;
        }
        const bool window_ok = std::any_of(
            grant.window_patterns.begin(), grant.window_patterns.end(),
            [&](std::string_view pattern) { return wildcard_match(pattern, caller.window_label); });
        if (!window_ok || (grant.local_pages_only && !caller.local_page)) {
            // A grant that does not fit the caller is skipped, not final; a later one for the same
            // operation may still fit.
            continue;
        }
        AllowedCall call{*name, nullptr, nullptr};
        if (grant.command_scope && *grant.command_scope < table.command_scopes.size()) {
            call.command_scope = &table.command_scopes[*grant.command_scope];
        }
        for (const GroupScope& group : table.group_scopes) {
            if (group.group == name->group) {
                call.group_scope = &group.scope;
            }
        }
        return call;
    }
    return fail(not_allowed_by_acl_text(requested));
}

// A deny entry in either scope wins, and an allow entry in either is enough otherwise. With no
// scopes at all the answer is false.
bool scope_allows(const AllowedCall& call, std::string_view key, std::string_view value) {
    bool allowed = false;
    for (const Scope* scope : {call.command_scope, call.group_scope}) {
        if (scope == nullptr) {
            continue;
        }
        if (entries_match(scope->deny, key, value)) {
            return false;
        }
        // No early return on a match, because the next scope may still deny the value.
        allowed = allowed || entries_match(scope->allow, key, value);
    }
    return allowed;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last star: linear in practice, no recursion.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and retries. For "*ab" against "aab",
            // the first 'a' matches, 'b' fails on the second 'a', and the retry from index 1
            // matches "ab".
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Leftover stars match nothing, so "tel:*" accepts a bare "tel:".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace kestrune::desktop
