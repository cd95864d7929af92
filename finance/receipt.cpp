/*
 * Answers with a one-page PDF receipt for one appointment. The handler fetches the appointment
 * with its patient and professional plus the clinic settings, receipt_texts turns these into
 * finished strings, and draw_receipt places them at fixed positions. Fallbacks and formatting are
 * settled before drawing, so the drawing step never sees a database row.
 */
#include "finance/receipt.h"

#include <chrono>
#include <string>

#include "core/db/database.h"
#include "core/documents/pdf.h"
#include "core/text/local_time.h"
#include "core/text/money.h"
#include "finance/document_fields.h"

namespace tavolin::finance {

namespace {

using pdf::Align;
using pdf::Font;

constexpr double kLeft = 50;
constexpr double kRight = 550;  // the end of the header rule: no text runs past it

// Texts ready to print. cpf is never empty, as a missing one becomes "N/I"; crm has no such
// fallback and may be empty.
struct ReceiptTexts {
    std::string clinic, address, telephone;
    std::string patient, cpf, amount, attendance, professional, crm, issue;
};

ReceiptTexts receipt_texts(const Row& appointment, const std::optional<Row>& settings) {
    ReceiptTexts t;
    t.clinic = settings_text(settings, "nome_clinica", "Minha Clínica");
    t.address = settings_text(settings, "endereco", "");
    t.telephone = settings_text(settings, "telefone", "");
    t.patient = pdf::printed_text(appointment["paciente"]);
    t.cpf = pdf::printed_text(appointment["cpf"]);
    if (t.cpf.empty()) t.cpf = "N/I";
    // Passes a comma to reais_text, where the payout statement passes a dot.
    t.amount = reais_text(stored_amount(appointment["valor"]), ',');
    t.attendance = day_month_year(stored_start(appointment["data_hora_inicio"]));
    t.professional = pdf::printed_text(appointment["profissional"]);
    t.crm = pdf::printed_text(appointment["crm"]);
    // The issue day is the local day of the request, so the same receipt fetched on another day
    // carries another date.
    t.issue = day_month_year(local_civil_time(std::chrono::system_clock::now()));
    return t;
}

std::string draw_receipt(const ReceiptTexts& t) {
    pdf::Document doc;
    doc.add_page();
    doc.set_font(Font::HelveticaBold, 16);
    doc.text(kLeft, 800, doc.fit(t.clinic, kRight - kLeft));
    doc.set_font(Font::Helvetica, 10);
    doc.text(kLeft, 785, doc.fit(t.address, kRight - kLeft));
    doc.text(kLeft, 770, doc.fit_field("Tel: ", t.telephone, "", kRight - kLeft));
    doc.line(kLeft, 760, kRight, 760);
    doc.set_font(Font::HelveticaBold, 20);
    doc.text(300, 720, "RECIBO", Align::Center);
    doc.set_font(Font::Helvetica, 12);
    doc.text(kLeft, 650,
             doc.fit_field("Recebemos de ", t.patient, " (CPF: " + t.cpf + ")", kRight - kLeft));
    doc.text(kLeft, 630,
             doc.fit_field("A importância de ", t.amount, " referente a consulta médica.",
                           kRight - kLeft));
    // The two date lines are drawn without fitting, unlike the names, address and amount, whose
    // length depends on stored data.
    doc.text(kLeft, 610, "Data do atendimento: " + t.attendance);
    doc.text(kLeft, 590,
             doc.fit_field("Profissional: ", t.professional, " - CRM: " + t.crm, kRight - kLeft));
    doc.text(300, 500, "Data da emissão: " + t.issue);
    doc.line(300, 450, 500, 450);
    doc.text(300, 435, "Assinatura / Carimbo");
    return doc.bytes();
}

}  // namespace

Response gerar_recibo_pdf(Request& req) {
    const std::int64_t ag_id = req.int_param("ag_id");
    std::optional<Row> appointment;
    std::optional<Row> settings;
    {
        // The inner scope ends the connection's life before the PDF is drawn; the two rows are
        // declared outside it because they are needed afterwards. The query does not look at the
        // appointment's status.
        Connection conn = req.db().conectar(true);
        appointment = conn.fetch_one(
            "SELECT a.*, p.nome as paciente, p.cpf, pr.nome as profissional, pr.crm "
            "FROM agendamentos a JOIN pacientes p ON p.id = a.paciente_id "
            "JOIN profissionais pr ON pr.id = a.profissional_id WHERE a.id = ?",
            {ag_id});
        settings = clinic_settings(conn);
    }
    if (!appointment) return html_reply("Agendamento não encontrado", 404);

    Response res =
        text_reply(draw_receipt(receipt_texts(*appointment, settings)), "application/pdf");
    // The id was read as an integer, so the file name needs no quoting.
    res.set_header("Content-Disposition",
                   "inline; filename=recibo_" + std::to_string(ag_id) + ".pdf");
    return res;
}

}  // namespace tavolin::finance
