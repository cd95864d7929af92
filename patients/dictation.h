#pragma once
// Dictation of clinical notes: a recording turned into the four texts of a clinical note by
// the speech service (transcription, then a chat completion that structures the transcript).

#include "core/http/http.h"

namespace tavolin::patients {

// POST /api/ia/ouvir_medico (multipart, file part "audio"). Nothing is stored.
Response ia_ouvir_medico(Request& req);

}  // namespace tavolin::patients
