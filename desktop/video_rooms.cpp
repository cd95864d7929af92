/*
 * Creates and deletes rooms of a video service over HTTP and answers the page with JSON objects.
 * The functions that take a Desktop only gather the settings, the clock and the arguments; the
 * ones that take a VideoService do the work, so they can run with any service and time. Each of
 * these builds its request through service_request, sends it, and turns a missing configuration, a
 * refused status or a failure of the exchange into an answer with "erro". A room name has to pass
 * is_room_name before it goes into a request.
 */
#include "desktop/video_rooms.h"

#include <stdexcept>

#include "core/documents/service_client.h"
#include "core/system/console.h"
#include "core/text/values.h"
#include "desktop/desktop.h"

namespace tavolin::desktop {

namespace {

constexpr std::size_t kMaxRoomName = 128;

// These characters need no escaping in an address, so close_room can append an accepted name to
// the path as it is; a "/" or "?" in it would change which resource is addressed.
bool is_room_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxRoomName) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Join addresses may carry tokens in their query: the console never sees it.
std::string without_query(const Json& address) {
    // A value that is not text, such as the null room_url gives for a reply without an address, is
    // printed in its general form.
    if (!address.is_string()) return text_form(address);
    const std::string& text = address.get_ref<const std::string&>();
    return text.substr(0, text.find_first_of("?#"));
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The request to `path`, or nothing when the service is not configured.
std::optional<ServiceRequest> service_request(const VideoService& service, std::string method,
                                              std::string_view path,
                                              std::chrono::milliseconds timeout) {
    // A base that yields no address and an empty key have the same result, so callers report both
    // as a service that is not configured.
    std::optional<std::string> url = service_address(service.base, path, BaseRule::HttpsOrLoopback);
    if (!url || service.key.empty()) return std::nullopt;
    ServiceRequest request;
    request.method = std::move(method);
    request.url = std::move(*url);
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + service.key}};
    // The connection keeps its default limit unless the whole request has a shorter one; a connect
    // limit above the total would have no effect.
    request.connect_timeout = std::min(request.connect_timeout, timeout);
    request.total_timeout = timeout;
    return request;
}

const char* kNotConfigured = "Serviço de vídeo não configurado";

// An object without "url" gives null, while a reply that is not an object throws and ends in the
// caller's catch block.
Json room_url(const ServiceReply& reply) {
    const Json answer = parse_json(reply.body);
    if (!answer.is_object()) throw std::runtime_error("resposta do serviço de vídeo não é um objeto");
    return answer.contains("url") ? answer["url"] : Json();
}

Json creation_failure(const std::string& erro) { return {{"sucesso", false}, {"erro", erro}}; }

}  // namespace

VideoService video_service(const InstallSettings& settings) {
    return {settings.video_url, settings.video_key};
}

std::optional<std::string> room_name_of(std::string_view url_sala) {
    std::string_view rest = url_sala.substr(0, url_sala.find('?'));
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    if (slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    if (!is_room_name(rest)) return std::nullopt;
    return std::string(rest);
}

Json create_appointment_room(const VideoService& service, const Json& agendamento_id,
                             std::chrono::system_clock::time_point now) {
    const std::string id = text_form(agendamento_id);
    try {
        print_line("📹 Criando sala para agendamento " + id + "...");
        // One reading of the time serves both the name and the expiry.
        const std::int64_t t = unix_seconds(now);
        // Id 12 at second 1000 gives "atendimento-12-1000"; the time keeps apart rooms made for
        // the same appointment in different seconds.
        const std::string name = "atendimento-" + id + "-" + std::to_string(t);
        // The id comes from the page in any form, so a blank or an accent in it, or too long a
        // text, stops here before a request is built.
        if (!is_room_name(name)) return creation_failure("Agendamento inválido para nome de sala");
        std::optional<ServiceRequest> request =
            service_request(service, "POST", "/v1/rooms", service.create_timeout);
        if (!request) return creation_failure(kNotConfigured);
        Json body = Json::object();
        body["name"] = name;
        body["properties"] = Json::object();
        // The expiry is a point in time, not a duration: one hour after `t`, so 1000 gives 4600.
        body["properties"]["exp"] = t + 3600;
        body["properties"]["enable_chat"] = true;
        body["properties"]["enable_people_ui"] = false;
        request->body = stored_json(body);
        const ServiceReply reply = send_service_request(*request);
        // Any status but 200 is a failure, other 2xx codes included. The reply's text goes to the
        // console only, and the page gets a fixed message; create_telemedicine_link passes the
        // text on to the page as well.
        if (reply.status != 200) {
            print_line("❌ Erro Daily: " + reply.body);
            return creation_failure("Erro ao criar sala no Daily");
        }
        const Json url = room_url(reply);
        print_line("✅ Sala criada: " + without_query(url));
        return {{"sucesso", true}, {"url", url}};
    } catch (const std::exception& e) {
        print_line(std::string("❌ Erro Crítico Daily: ") + e.what());
        return creation_failure(e.what());
    }
}

Json create_telemedicine_link(const VideoService& service,
                              std::chrono::system_clock::time_point now) {
    print_line("\n" + std::string(40, '='));
    print_line("🕵️ DETETIVE: Iniciando criação de sala...");
    // No "name" is put in this body, so the naming is left to the service and the reply's address
    // is the one way to learn which room was made.
    Json body = Json::object();
    body["properties"] = Json::object();
    // Two hours after `now`, twice the life of an appointment's room: 1000 gives 8200.
    body["properties"]["exp"] = unix_seconds(now) + 7200;
    body["properties"]["enable_chat"] = true;
    body["properties"]["lang"] = "pt";
    try {
        std::optional<ServiceRequest> request =
            service_request(service, "POST", "/v1/rooms", service.create_timeout);
        if (!request) return creation_failure(kNotConfigured);
        request->body = stored_json(body);
        print_line("🕵️ DETETIVE: Enviando requisição para Daily...");
        const ServiceReply reply = send_service_request(*request);
        print_line("🕵️ DETETIVE: Status Code: " + std::to_string(reply.status));
        if (reply.status != 200) {
            const std::string erro =
                "Erro Daily (" + std::to_string(reply.status) + "): " + reply.body;
            print_line("❌ " + erro);
            return creation_failure(erro);
        }
        const Json url = room_url(reply);
        print_line("✅ SUCESSO! Link gerado: " + without_query(url));
        return {{"sucesso", true}, {"url", url}, {"link_paciente", url}};
    } catch (const std::exception& e) {
        print_line(std::string("❌ ERRO CRÍTICO NO TORVEN: ") + e.what());
        // current_exception gives the failure only while this handler is running, so the trace is
        // printed from inside it.
        print_error_trace(std::current_exception());
        return creation_failure(e.what());
    }
}

Json close_room(const VideoService& service, const Json& url_sala) {
    print_line("TORVEN: Recebi pedido para encerrar sala: " + without_query(url_sala));
    // An empty value gets its own answer here; a value that is not empty and not text goes on to
    // the throw below and is answered with that message.
    if (is_empty_value(url_sala)) {
        print_line("TORVEN: Erro - URL vazia.");
        return {{"erro", "URL invalida"}};
    }
    try {
        if (!url_sala.is_string()) throw std::invalid_argument("o endereço da sala não é um texto");
        const std::optional<std::string> name = room_name_of(url_sala.get<std::string>());
        if (!name) return {{"erro", "Nome de sala inválido"}};
        print_line("TORVEN: Nome da sala identificado: " + *name);
        print_line("TORVEN: Tentando deletar sala no Daily...");
        std::optional<ServiceRequest> request =
            service_request(service, "DELETE", "/v1/rooms/" + *name, service.delete_timeout);
        if (!request) return {{"erro", kNotConfigured}};
        const ServiceReply reply = send_service_request(*request);
        // 404 counts as done because the room no longer exists, which is what the caller wanted;
        // closing the same room twice therefore does not have to fail.
        if (reply.status == 200 || reply.status == 204 || reply.status == 404) {
            print_line("TORVEN: Sucesso! Sala deletada e paciente desconectado.");
            return {{"sucesso", true}};
        }
        print_line("TORVEN: Erro ao deletar no Daily: " + std::to_string(reply.status) + " - " +
                   reply.body);
        // Failures here hold "erro" without a "sucesso" of false, unlike those of
        // creation_failure, so a caller has to test for the key.
        return {{"erro", "Daily recusou: " + reply.body}};
    } catch (const std::exception& e) {
        print_line(std::string("TORVEN: Erro Crítico no encerramento: ") + e.what());
        return {{"erro", e.what()}};
    }
}

// The settings are read at each call, not kept between calls.
Json criar_sala_video(Desktop& desktop, const Json& args) {
    return create_appointment_room(video_service(desktop.app().settings), args[0],
                                   desktop.services.clock());
}

Json gerar_link_telemedicina(Desktop& desktop, const Json& /*args*/) {
    return create_telemedicine_link(video_service(desktop.app().settings),
                                    desktop.services.clock());
}

// `args` must hold the address as its first value, since indexing a const array does not check the
// range.
Json encerrar_chamada(Desktop& desktop, const Json& args) {
    return close_room(video_service(desktop.app().settings), args[0]);
}

}  // namespace tavolin::desktop
