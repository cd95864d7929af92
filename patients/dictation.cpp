/*
 * Turns an uploaded recording into structured JSON through two calls that run one after the other.
 * The first sends the audio and gets a transcript, and the second sends that transcript to a chat
 * model and gets back a JSON text, which is parsed and returned as the answer. Both calls share
 * one SpeechService value, built anew for each request from the application settings. A failure at
 * any step ends the request with an error reply, so the chat call is made only after a
 * transcription with status 200.
 */
#include "patients/dictation.h"

#include <stdexcept>

#include "core/documents/service_client.h"
#include "core/system/console.h"
#include "core/text/utf8.h"

namespace tavolin::patients {
namespace {

// The system message of the chat request, 600 characters.
const std::string kSystemPrompt =
    "\n"
    "        Você é um médico assistente experiente. \n"
    "        Sua tarefa é transcrever e estruturar o ditado médico em um JSON técnico.\n"
    "        \n"
    "        Regras para os campos:\n"
    "        - \"queixa\": Resumo curto da queixa principal.\n"
    "        - \"historico\": História da doença atual (Anamnese) detalhada.\n"
    "        - \"diagnostico\": Hipótese diagnóstica. SE POSSÍVEL, inclua o código CID-10 entre "
    "parênteses. Ex: \"Enxaqueca (G43)\".\n"
    "        - \"conduta\": Apenas a prescrição e orientações. Use quebras de linha (\n"
    ") para separar cada medicamento ou instrução.\n"
    "        \n"
    "        Retorne APENAS o JSON válido.\n"
    "        ";

// What both calls need, resolved beforehand: the full address of each endpoint, the complete
// Authorization header value and the time limits.
struct SpeechService {
    std::string transcription_url;
    std::string chat_url;
    std::string authorization;
    ServiceTimeouts timeouts;
};

// Both addresses come from the same configured base, each with its own path. Throws when either
// address is refused or the key is empty, so the caller never starts the first call with half a
// configuration.
SpeechService speech_service(const AppContext& app) {
    const InstallSettings& settings = app.settings;
    auto transcription = service_address(settings.speech_url, "/openai/v1/audio/transcriptions",
                                         BaseRule::HttpsOrLoopback);
    auto chat =
        service_address(settings.speech_url, "/openai/v1/chat/completions", BaseRule::HttpsOrLoopback);
    if (!transcription || !chat || settings.speech_key.empty()) {
        throw std::runtime_error(
            "Serviço de transcrição não configurado (TAVOLIN_SPEECH_URL e TAVOLIN_SPEECH_KEY)");
    }
    return {*transcription, *chat, "Bearer " + settings.speech_key, app.service_timeouts};
}

ServiceReply transcribe(const SpeechService& service, const std::string& recording) {
    ServiceRequest request;
    request.url = service.transcription_url;
    request.headers = {{"Authorization", service.authorization}};
    // The recording goes as a file part with a fixed name and type, whatever the browser called
    // it; the model is a plain field, hence no file name and an empty type.
    request.parts = {{"file", "audio.webm", "audio/webm", recording},
                     {"model", std::nullopt, "", "whisper-large-v3-turbo"}};
    request.limit(service.timeouts);
    return send_service_request(request);
}

// The transcript travels as the user message, apart from the fixed rules in the system message.
// The json_object format asks the service for a JSON object as the content, which the caller then
// parses.
ServiceReply structure(const SpeechService& service, const std::string& transcript) {
    const Json body{
        {"model", "llama-3.3-70b-versatile"},
        {"messages", Json::array({Json{{"role", "system"}, {"content", kSystemPrompt}},
                                  Json{{"role", "user"}, {"content", "O médico ditou: " + transcript}}})},
        {"response_format", Json{{"type", "json_object"}}}};
    ServiceRequest request;
    request.url = service.chat_url;
    request.headers = {{"Authorization", service.authorization}, {"Content-Type", "application/json"}};
    request.body = stored_json(body);
    request.limit(service.timeouts);
    return send_service_request(request);
}

// The transcript of a transcription answer: its "text", or "" when it has none.
std::string transcript_of(const std::string& answer) {
    const Json parsed = parse_json(answer);
    // Looking up a key in a JSON array or number would just find nothing, so without this check a
    // malformed answer would pass for an empty transcript.
    if (!parsed.is_object()) throw std::runtime_error("Resposta da transcrição não é um objeto JSON");
    auto text = parsed.find("text");
    if (text == parsed.end()) return "";
    if (!text->is_string()) throw std::runtime_error("Resposta da transcrição com texto inválido");
    return text->get<std::string>();
}

}  // namespace

Response ia_ouvir_medico(Request& req) {
    const FormPart* audio = req.file("audio");
    if (audio == nullptr) return erro_reply("Nenhum áudio enviado", 400);
    // The configuration is read inside the try as well, so a missing address or key is answered as
    // a 500 with its message.
    try {
        const SpeechService service = speech_service(req.app());
        const ServiceReply heard = transcribe(service, audio->content);
        if (heard.status != 200) {
            const std::string reason = valid_utf8(heard.body);
            print_line("❌ Erro Groq Transcrição: " + reason);
            return erro_reply("Erro Transcrição: " + reason, 500);
        }
        const std::string transcript = transcript_of(heard.body);
        print_line("🎙️ Texto ouvido: " + transcript);

        const ServiceReply structured = structure(service, transcript);
        if (structured.status != 200) {
            return erro_reply("Erro Inteligência: " + valid_utf8(structured.body), 500);
        }
        const Json completion = parse_json(structured.body);
        // at() throws when a key or the first choice is missing, and the catch below turns that
        // into a 500; operator[] on a const value has no such check.
        const Json& content = completion.at("choices").at(0).at("message").at("content");
        // The content is a string that itself holds JSON, so it needs a second parse.
        return json_reply(parse_json_keeping_digits(content.get<std::string>()));
    } catch (const std::exception& error) {
        const std::string text = valid_utf8(error.what());
        print_line("❌ Erro Geral IA: " + text);
        return erro_reply(text, 500);
    }
}

}  // namespace tavolin::patients
