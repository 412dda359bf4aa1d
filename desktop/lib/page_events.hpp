#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Events from the program to the page. The page subscribes through the bridge; the shell keeps
// the subscriptions and delivers each event to the subscribers of its name.
namespace kestrune::desktop {

// The shell's event for files dropped on the window; its payload lists their paths.
inline constexpr std::string_view kFileDropEvent = "file-drop";

class EventListeners {
  public:
    std::uint64_t listen(std::string_view event);
    bool unlisten(std::uint64_t id);
    std::vector<std::uint64_t> ids_for(std::string_view event) const;
    // A new document starts without subscriptions.
    void clear();

  private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::string> events_;
};

// The script that hands one event to the page's subscribers `ids`; `payload_json` is JSON.
std::string event_delivery_script(std::string_view event, std::span<const std::uint64_t> ids,
                                  std::string_view payload_json);

// {"paths":[...]}
std::string file_drop_payload(std::span<const std::string> paths);

// The local paths of a dropped "text/uri-list": file URIs only, percent-decoded, in order;
// comments, other schemes and remote hosts are left out. Paths are display text (UTF-8, invalid
// bytes replaced).
std::vector<std::string> file_drop_paths(std::string_view uri_list);

} // namespace kestrune::desktop
