#pragma once
// The hand-over of a finished consultation to the finances: its receivable and, when it was
// paid at once, the matching cash-book entry.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/db/database.h"
#include "core/text/json.h"

namespace tavolin::finance {

struct ConsultationHandover {
    Json paciente_id;                           // the appointment's patient, as stored
    double valor = 0;                           // the final value
    Json forma_pagamento;                       // as sent; null when missing
    Json status_financeiro = "Pendente";        // as sent; stored as the receivable's status
    std::string usuario;                        // the session user's username, for the cash row
    std::chrono::system_clock::time_point now;  // due and paid day, and the cash row's time
};

// Books, on the caller's write connection and inside its transaction, one receivable
// "Consulta: <patient>" in category "Consultas", with " (<insurer>)" added when the patient's
// insurer has a name and the payment form is exactly "Convênio" or "Convenio". A patient
// that does not exist is named "Paciente". When the payment status is exactly "Pago" the
// receivable is paid today and an "Entrada" of "Recebimento: <patient>" is booked in the cash
// book, referring to it. The caller commits. Returns the receivable's id. Throws DbError.
std::int64_t book_consultation(Connection& conn, const ConsultationHandover& handover);

}  // namespace tavolin::finance
