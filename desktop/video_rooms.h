#pragma once
// Telemedicine video rooms on the outside video-room service.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/system/settings.h"
#include "core/text/json.h"

namespace tavolin::desktop {

class Desktop;

struct VideoService {
    std::string base;  // TAVOLIN_VIDEO_URL: https, or http to a loopback address
    std::string key;   // TAVOLIN_VIDEO_KEY, sent only in the Authorization header
    std::chrono::milliseconds create_timeout{15000};
    std::chrono::milliseconds delete_timeout{10000};
};

VideoService video_service(const InstallSettings& settings);

// The room name inside a room address: cut at the first "?", trailing "/" removed, the text
// after the last "/". Nothing unless it is 1 to 128 characters of [A-Za-z0-9_-].
std::optional<std::string> room_name_of(std::string_view url_sala);

// A room of its own for one appointment, "atendimento-<id>-<unix time>", open one hour:
// {"sucesso": true, "url"} or {"sucesso": false, "erro"}.
Json create_appointment_room(const VideoService& service, const Json& agendamento_id,
                             std::chrono::system_clock::time_point now);

// A room named by the service, open two hours: {"sucesso": true, "url", "link_paciente"} or
// {"sucesso": false, "erro"}.
Json create_telemedicine_link(const VideoService& service,
                              std::chrono::system_clock::time_point now);

// Deletes the room of `url_sala` (a missing room counts as deleted): {"sucesso": true} or
// {"erro"}.
Json close_room(const VideoService& service, const Json& url_sala);

// The script interface's methods.
Json criar_sala_video(Desktop& desktop, const Json& args);
Json gerar_link_telemedicina(Desktop& desktop, const Json& args);
Json encerrar_chamada(Desktop& desktop, const Json& args);

}  // namespace tavolin::desktop
