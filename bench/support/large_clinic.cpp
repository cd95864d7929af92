/*
 * Fills a clinic database with generated rows for benchmarks, with dates running from some years
 * back to 30 days after the current day. generate_large_clinic opens one connection, sets the
 * indexes aside, and runs the add_ functions inside a single transaction before building the
 * indexes again. Those functions share one Random and, where dates matter, one Calendar; each
 * writes through its own Insert statements. Rows refer to each other by ids worked out from
 * counts, so the tables must start empty and the parents must be written first. Since all draws
 * come from one sequence, adding or moving a draw changes the rows that follow it.
 */
#include "bench/support/large_clinic.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/date_text.h"
#include "core/text/local_time.h"

namespace tavolin::bench {

// Rounds each count times `fraction` to the nearest whole number, then raises it to a minimum: 5
// professionals at 0.01 round to 0 and become 1. Patients and professionals need at least one
// because appointments and records draw their ids with below(count), which divides by that count.
// The other tables may be empty.
ClinicSize ClinicSize::scaled(double fraction) const {
    auto part = [fraction](int count, int at_least) {
        return std::max(at_least, static_cast<int>(std::lround(count * fraction)));
    };
    ClinicSize s;
    s.professionals = part(professionals, 1);
    s.patients = part(patients, 1);
    s.appointments = part(appointments, 0);
    s.records = part(records, 0);
    s.receivables = part(receivables, 0);
    s.payables = part(payables, 0);
    s.cash_rows = part(cash_rows, 0);
    return s;
}

namespace {

// splitmix64: the same numbers for a seed on every platform, unlike the standard
// distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Moves the state on by a fixed step, then mixes a copy of it. The state itself is never
    // mixed, so the sequence depends on the seed and the number of calls alone.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. `n` must be above zero: zero would be a division by zero, and a negative
    // value would turn into a huge unsigned divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // Both ends are included: between(7, 18) is 7 + below(12), so 7 to 18. `low` must not exceed
    // `high`.
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    // N is deduced from the array, so a braced list works as well as a named table. Such a list
    // lives only until the end of the full expression, so its picked element must be copied or
    // bound there. An item listed several times is drawn that much more often.
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }

private:
    std::uint64_t state_;
};

// One prepared INSERT, bound by position and run once per row.
class Insert {
public:
    Insert(sqlite3* db, const char* sql) : db_(db) {
        // When preparing fails, SQLite leaves stmt_ null, so nothing is left to release although
        // the destructor does not run for an object whose constructor throws.
        if (int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK) {
            throw DbError(rc, sqlite3_errmsg(db));
        }
    }
    // The destructor finalizes stmt_, so a copy would finalize the same statement twice.
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;
    ~Insert() { sqlite3_finalize(stmt_); }

    // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
    // SQLite copy the bytes at once, which callers rely on when they pass temporaries such as the
    // result of cpf_text(). The values must be bound in the column order of the SQL, with null()
    // holding the place of a missing one.
    Insert& text(std::string_view value) {
        sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Insert& integer(std::int64_t value) {
        sqlite3_bind_int64(stmt_, ++index_, value);
        return *this;
    }
    Insert& real(double value) {
        sqlite3_bind_double(stmt_, ++index_, value);
        return *this;
    }
    Insert& null() {
        sqlite3_bind_null(stmt_, ++index_);
        return *this;
    }
    // Steps once and prepares the statement for the next row before looking at the result. Without
    // the reset SQLite would refuse new bindings, and without index_ = 0 the next row would bind
    // past the last parameter. Cleared bindings mean a value that was not bound is stored as NULL
    // instead of repeating the previous row's. An INSERT without RETURNING yields no rows, so
    // SQLITE_DONE is its one successful result.
    void run() {
        int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        index_ = 0;
        if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

struct Name {
    const char* shown;
    const char* plain;  // for e-mail addresses
};

constexpr Name kFirstNames[] = {
    {"João", "joao"},           {"José", "jose"},           {"Antônio", "antonio"},
    {"Sebastião", "sebastiao"}, {"Luís", "luis"},           {"Estêvão", "estevao"},
    {"André", "andre"},         {"Gonçalo", "goncalo"},     {"Tomás", "tomas"},
    {"Simão", "simao"},         {"Rafael", "rafael"},       {"Júlio", "julio"},
    {"Cláudio", "claudio"},     {"Otávio", "otavio"},       {"Conceição", "conceicao"},
    {"Ânia", "ania"},           {"Maria", "maria"},         {"Inês", "ines"},
    {"Márcia", "marcia"},       {"Vitória", "vitoria"},     {"Cecília", "cecilia"},
    {"Lúcia", "lucia"},         {"Helena", "helena"},       {"Flávia", "flavia"},
    {"Fátima", "fatima"},       {"Débora", "debora"},       {"Beatriz", "beatriz"},
    {"Patrícia", "patricia"},   {"Rosângela", "rosangela"}, {"Irene", "irene"},
};
// The first names from this index on are women's.
constexpr int kFirstWomanName = 14;

constexpr Name kSurnames[] = {
    {"Silva", "silva"},         {"Conceição", "conceicao"}, {"Gonçalves", "goncalves"},
    {"Magalhães", "magalhaes"}, {"Araújo", "araujo"},       {"Simões", "simoes"},
    {"Guimarães", "guimaraes"}, {"Assunção", "assuncao"},   {"Pereira", "pereira"},
    {"Fernandes", "fernandes"}, {"Brandão", "brandao"},     {"Sá", "sa"},
    {"Gusmão", "gusmao"},       {"Lopes", "lopes"},         {"Estêvez", "estevez"},
    {"Damião", "damiao"},       {"Romão", "romao"},         {"Souza", "souza"},
    {"Ribeiro", "ribeiro"},     {"Carvalho", "carvalho"},   {"Nóbrega", "nobrega"},
    {"Falcão", "falcao"},       {"Monteiro", "monteiro"},   {"Vieira", "vieira"},
};

// The position in this table fixes the row's id: add_reference_tables inserts in array order, and
// later code draws 1 + below(size). The same holds for kRooms and kInsurers.
constexpr const char* kSpecialties[] = {"Clínica Geral", "Cardiologia", "Pediatria",
                                        "Dermatologia",  "Ginecologia", "Ortopedia",
                                        "Odontologia",   "Psicologia"};
constexpr const char* kRooms[] = {"Sala 1", "Sala 2", "Consultório Azul", "Consultório Verde",
                                  "Sala de Procedimentos"};
constexpr const char* kInsurers[] = {"Unimed",     "Bradesco Saúde",     "Amil",
                                     "SulAmérica", "Porto Seguro Saúde", "Hapvida"};
constexpr const char* kProcedures[] = {"Consulta", "Retorno", "Eletrocardiograma",
                                       "Curativo", "Limpeza", "Sessão de terapia"};
constexpr const char* kColors[] = {"#3788d8", "#e67e22", "#27ae60", "#8e44ad", "#c0392b"};
// Repeats act as weights: three of the eight entries are "Consulta" and two are "Retorno", so they
// take 3/8 and 2/8 of the appointments.
constexpr const char* kAppointmentKinds[] = {"Consulta", "Consulta", "Consulta",     "Retorno",
                                             "Retorno",  "Exame",    "Procedimento", "Encaixe"};
constexpr const char* kStreets[] = {"Rua das Acácias",       "Avenida São João",
                                    "Rua Conceição",         "Travessa da Amizade",
                                    "Rua Marquês de Pombal", "Avenida Paulista"};
constexpr const char* kCities[] = {"São Paulo - SP", "Belo Horizonte - MG", "Florianópolis - SC",
                                   "Goiânia - GO", "Niterói - RJ"};
constexpr const char* kComplaints[] = {"Dor de cabeça há três dias",
                                       "Tosse e febre",
                                       "Dor lombar ao se levantar",
                                       "Retorno com exames",
                                       "Manchas na pele",
                                       "Cansaço e falta de ar",
                                       "Acompanhamento de pressão arterial"};
constexpr const char* kDiagnoses[] = {"J06.9 - Infecção aguda das vias aéreas superiores",
                                      "I10 - Hipertensão essencial",
                                      "M54.5 - Dor lombar baixa",
                                      "L30.9 - Dermatite não especificada",
                                      "R51 - Cefaleia",
                                      "Z00.0 - Exame médico geral"};
constexpr const char* kPrescriptions[] = {
    "Dipirona 500 mg de 6/6 h se dor", "Losartana 50 mg uma vez ao dia",
    "Hidratação oral e repouso", "Amoxicilina 500 mg de 8/8 h por 7 dias",
    "Pomada de hidrocortisona duas vezes ao dia"};
constexpr const char* kEvolutions[] = {
    "Paciente refere melhora parcial dos sintomas. Exame físico sem alterações relevantes.",
    "Queixa mantida; orientado quanto à medicação e sinais de alarme.",
    "Sem queixas novas. Mantida a conduta e marcado o retorno.",
    "Evolução favorável; suspensão gradual da medicação."};
constexpr const char* kPaymentForms[] = {"Dinheiro", "PIX", "Cartão de Crédito", "Cartão de Débito",
                                         "Convênio"};
constexpr const char* kSuppliers[] = {"Distribuidora Médica Ação", "Imobiliária São Jorge",
                                      "Companhia de Energia",      "Laboratório Análises Clínicas",
                                      "Papelaria Esperança",       "Contabilidade Ribeirão"};
constexpr const char* kPayableKinds[] = {"Aluguel",  "Material", "Energia",
                                         "Serviços", "Impostos", "Salários"};
constexpr const char* kUsers[] = {"admin", "recepcao", "financeiro"};
constexpr const char* kCancelReasons[] = {"Paciente desmarcou", "Profissional indisponível",
                                          "Remarcado a pedido do paciente"};

constexpr int kDaysAhead = 30;

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Eleven digits with valid check digits, as "123.456.789-09".
std::string cpf_text(Random& random) {
    int d[11];
    for (int i = 0; i < 9; ++i) d[i] = random.below(10);
    // Computes the two check digits in turn, the second one including the first. The weights fall
    // from k + 1 to 2. For 123456789 the first sum is 210, and 2100 % 11 is 10, which is written
    // as 0. The second sum is 255, and 2550 % 11 is 9, so the text ends in "-09".
    for (int k = 9; k <= 10; ++k) {
        int sum = 0;
        for (int i = 0; i < k; ++i) sum += d[i] * (k + 1 - i);
        int rest = sum * 10 % 11;
        d[k] = rest == 10 ? 0 : rest;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d%d%d.%d%d%d.%d%d%d-%d%d", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7], d[8], d[9], d[10]);
    return text;
}

std::string phone_text(Random& random) {
    char text[32];
    std::snprintf(text, sizeof text, "(%02d) 9%04d-%04d", random.between(11, 99),
                  random.below(10000), random.below(10000));
    return text;
}

struct Person {
    std::string name;
    std::string email;
    bool woman;
};

// The index of the first name also decides `woman`, which later sets the title or the sex column,
// so the name tables must keep their order. `number` goes into the e-mail to keep addresses apart
// within one table: João Silva Sá with number 7 starts with "joao.sa7". The two surnames are drawn
// independently and may be the same.
Person person(Random& random, int number) {
    const int first_index = random.below(std::size(kFirstNames));
    const Name& first = kFirstNames[first_index];
    const Name& middle = random.pick(kSurnames);
    const Name& last = random.pick(kSurnames);
    Person p;
    p.woman = first_index >= kFirstWomanName;
    p.name = std::string(first.shown) + " " + middle.shown + " " + last.shown;
    p.email =
        std::string(first.plain) + "." + last.plain + std::to_string(number) + "@exemplo.com.br";
    return p;
}

std::string at(const CivilTime& day, int hour, int minute, int second = 0) {
    // Works on a copy, since `day` is usually an entry of the shared calendar.
    CivilTime t = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return date_time_text(t);
}

// Every calendar day from `years` years before today up to kDaysAhead days after it.
struct Calendar {
    // Consecutive days in rising order, so an index difference is a number of days and comparing
    // indexes compares dates.
    std::vector<CivilTime> days;
    std::size_t today = 0;  // index of today in `days`
};

Calendar calendar(int years) {
    CivilTime today = local_civil_time(std::chrono::system_clock::now());
    // The time of day is cleared so that `d == today` can match when the loop reaches today.
    today.hour = today.minute = today.second = 0;
    CivilTime first = today;
    first.year -= years;
    // Going back from 29 February can land on a day that does not exist: from 2024 with `years` 1,
    // the 29th becomes 28 February 2023.
    first.day = std::min(first.day, days_in_month(first.year, first.month));
    Calendar c;
    // Ends when 30 days follow today, leaving c.today + 31 entries. c.today is 0 until today is
    // found, so without the `c.today > 0` test the loop would stop at its 31st day. For the same
    // reason `years` must be at least 1, so that today does not sit at index 0.
    for (CivilTime d = first;; d = add_minutes(d, 24 * 60)) {
        if (d == today) c.today = c.days.size();
        c.days.push_back(d);
        if (c.days.size() == c.today + kDaysAhead + 1 && c.today > 0) break;
    }
    return c;
}

// The day of the i-th of `count` rows spread in order over days [0, `last`].
std::size_t day_of(std::size_t i, std::size_t count, std::size_t last) {
    // The first row falls on day 0 and the last one on `last`, without ever going back: 5 rows
    // over last = 10 get days 0, 2, 5, 7 and 10. With a count of 0 or 1 the division is skipped,
    // as count - 1 would wrap or be zero, and a single row takes the last day.
    return count <= 1 ? last : i * last / (count - 1);
}

// A price in steps of 5.
double money(Random& random, int low, int high) { return random.between(low, high) * 5.0; }

// Must run before the other add_ functions, which refer to specialties, rooms and insurers by the
// ids these inserts produce.
void add_reference_tables(sqlite3* db, Random& random) {
    Insert specialty(db, "INSERT INTO especialidades (nome) VALUES (?)");
    for (const char* name : kSpecialties) specialty.text(name).run();
    Insert room(db, "INSERT INTO salas (nome) VALUES (?)");
    for (const char* name : kRooms) room.text(name).run();
    Insert insurer(db,
                   "INSERT INTO convenios (nome, registro_ans, cnpj, prazo_pagamento, telefone) "
                   "VALUES (?, ?, ?, ?, ?)");
    for (const char* name : kInsurers) {
        insurer.text(name)
            .text(std::to_string(random.between(300000, 420000)))
            .text("12.345.678/0001-" + two_digits(random.below(100)))
            .integer(random.pick({15, 30, 45}))
            .text(phone_text(random))
            .run();
    }
    Insert procedure(db,
                     "INSERT INTO procedimentos (nome, tempo_padrao, valor_padrao, repasse, "
                     "codigo_tuss) VALUES (?, ?, ?, ?, ?)");
    for (const char* name : kProcedures) {
        procedure.text(name)
            .integer(random.pick({15, 30, 45, 60}))
            .real(money(random, 20, 80))
            .real(random.pick({0.0, 30.0, 50.0}))
            .text(std::to_string(10101012 + random.below(900)))
            .run();
    }
}

// Ids run from 1 to `count` in insertion order, the range from which appointments and records
// later draw.
void add_professionals(sqlite3* db, Random& random, int count) {
    Insert insert(db,
                  "INSERT INTO profissionais (nome, crm, cpf, especialidade_id, email, telefone, "
                  "cor_agenda, comissao, ativo, valor_padrao, endereco) VALUES "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= count; ++i) {
        Person p = person(random, i);
        insert.text((p.woman ? "Dra. " : "Dr. ") + p.name)
            .text("CRM/SP " + std::to_string(random.between(10000, 199999)))
            .text(cpf_text(random))
            .integer(1 + random.below(std::size(kSpecialties)))
            .text(p.email)
            .text(phone_text(random))
            .text(random.pick(kColors));
        // A fifth of the professionals have no commission. Both branches bind exactly one value,
        // or every later column would shift by one place.
        if (random.chance(20)) {
            insert.null();
        } else {
            insert.real(random.pick({30.0, 40.0, 50.0, 60.0}));
        }
        // With fewer than seven professionals all of them are active. Inactive ones still receive
        // appointments and records, because those draw from the whole id range.
        insert
            .integer(i % 7 == 0 ? 0 : 1)  // every seventh has left the clinic
            .real(money(random, 30, 80))
            .text(std::string(random.pick(kStreets)) + ", " +
                  std::to_string(random.between(1, 2000)))
            .run();
    }
}

// Returns the patients' names in insertion order, so names[k] belongs to the patient with id k +
// 1. add_accounts relies on this to write a description that matches its patient_id.
std::vector<std::string> add_patients(sqlite3* db, Random& random, int count, const Calendar& cal) {
    Insert insert(db,
                  "INSERT INTO pacientes (nome, cpf, rg, data_nascimento, sexo, "
                  "telefone_principal, telefone_secundario, email, endereco, convenio_id, "
                  "observacoes_medicas, ativo, alergias, created_at) VALUES "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::vector<std::string> names;
    names.reserve(count);
    const int this_year = cal.days[cal.today].year;
    for (int i = 1; i <= count; ++i) {
        Person p = person(random, i);
        // The day is a placeholder until the year and month are known, because the highest valid
        // day depends on both.
        CivilTime birth{this_year - random.between(0, 95), random.between(1, 12), 1};
        birth.day = random.between(1, days_in_month(birth.year, birth.month));
        insert.text(p.name)
            .text(cpf_text(random))
            .text(std::to_string(random.between(10000000, 59999999)) + "-" +
                  std::to_string(random.below(10)))
            .text(date_text(birth))
            .text(p.woman ? "F" : "M")
            .text(phone_text(random));
        // Each of these conditionals binds one position whichever way it goes. The value is drawn
        // only when its branch is taken, so the outcome also moves the random sequence for what
        // follows.
        random.chance(30) ? insert.text(phone_text(random)) : insert.null();
        random.chance(80) ? insert.text(p.email) : insert.null();
        insert.text(std::string(random.pick(kStreets)) + ", " +
                    std::to_string(random.between(1, 3000)) + " - " + random.pick(kCities));
        random.chance(60) ? insert.integer(1 + random.below(std::size(kInsurers))) : insert.null();
        random.chance(15) ? insert.text("Hipertensão controlada") : insert.null();
        insert.integer(random.chance(97) ? 1 : 0);
        random.chance(10) ? insert.text(random.pick({"Dipirona", "Penicilina", "Látex"}))
                          : insert.null();
        // `i` counts from 1 here while day_of counts from 0. Registration dates rise with the id,
        // from the calendar's first day to today.
        const auto& day = cal.days[day_of(i - 1, count, cal.today)];
        insert.text(at(day, random.between(7, 18), random.below(60), random.below(60))).run();
        // The name may be moved away now, since SQLite took its own copy when it was bound.
        names.push_back(std::move(p.name));
    }
    return names;
}

// The status of an appointment on `day` relative to today: history is settled, today has
// every stage of the waiting room, the weeks ahead are booked.
const char* appointment_status(Random& random, std::size_t day, std::size_t today) {
    if (day < today) {
        // The ten entries are weights: half of the past appointments are "Finalizado", two in ten
        // "Realizado", one in ten "NoShow" and two in ten "Cancelado".
        static constexpr const char* past[] = {
            "Finalizado", "Finalizado", "Finalizado", "Finalizado", "Finalizado",
            "Realizado",  "Realizado",  "NoShow",     "Cancelado",  "Cancelado"};
        return random.pick(past);
    }
    if (day == today) {
        static constexpr const char* now[] = {"Agendado",       "Confirmado", "Em Espera",
                                              "Em Atendimento", "Realizado",  "Finalizado",
                                              "NoShow",         "Cancelado"};
        return random.pick(now);
    }
    // Half are "Agendado", a third "Confirmado" and a sixth "Cancelado"; no future appointment has
    // a status of one already attended.
    static constexpr const char* ahead[] = {"Agendado",   "Agendado",   "Agendado",
                                            "Confirmado", "Confirmado", "Cancelado"};
    return random.pick(ahead);
}

void add_appointments(sqlite3* db, Random& random, const ClinicSize& size, const Calendar& cal) {
    Insert insert(db,
                  "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
                  "duracao_minutos, data_hora_fim, status, tipo, motivo_cancelamento, "
                  "usuario_cancelou, observacoes, sala_id, retorno_de_id, valor, "
                  "financeiro_gerado, data_chamada, is_tele, created_at) VALUES "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const std::size_t last = cal.days.size() - 1;
    const int count = size.appointments;
    for (int i = 0; i < count; ++i) {
        // Days rise with `i`, so ids follow the dates, and the rows reach through to the last day
        // ahead, unlike patients, records and cash rows, which stop at today.
        const std::size_t d = day_of(i, count, last);
        CivilTime start = cal.days[d];
        start.hour = random.between(7, 18);
        start.minute = random.pick({0, 15, 30, 45});
        // 30 fills three of the six places, so half of the appointments last 30 minutes.
        const int minutes = random.pick({15, 30, 30, 30, 45, 60});
        // Kept as std::string, like `kind` below, so that the later == tests compare the text; two
        // const char* would compare addresses.
        const std::string status = appointment_status(random, d, cal.today);
        const std::string kind = random.pick(kAppointmentKinds);
        // Only these three statuses get a data_chamada; waiting, missed, cancelled and merely
        // booked appointments leave it NULL.
        const bool called =
            status == "Em Atendimento" || status == "Realizado" || status == "Finalizado";
        insert.integer(1 + random.below(size.patients))
            .integer(1 + random.below(size.professionals))
            .text(date_time_text(start))
            .integer(minutes)
            .text(date_time_text(add_minutes(start, minutes)))
            .text(status)
            .text(kind);
        // The reason and the user who cancelled go together: both are bound, or both are NULL.
        if (status == "Cancelado") {
            insert.text(random.pick(kCancelReasons)).text(random.pick(kUsers));
        } else {
            insert.null().null();
        }
        random.chance(20) ? insert.text("Trazer exames anteriores") : insert.null();
        insert.integer(1 + random.below(std::size(kRooms)));
        // Row i gets id i + 1, so 1 + below(i) names an appointment that is already inserted: i =
        // 4 draws from ids 1 to 4. The first row has none before it, and the `i > 0` test also
        // keeps below() from receiving zero.
        kind == "Retorno" && i > 0 ? insert.integer(1 + random.below(i)) : insert.null();
        // An "Encaixe" costs nothing, while other kinds cost 120 to 400 in steps of 5.
        // financeiro_gerado is 1 exactly when the status is "Finalizado".
        insert.real(kind == "Encaixe" ? 0.0 : money(random, 24, 80))
            .integer(status == "Finalizado" ? 1 : 0);
        // The call falls between 10 minutes before and 20 minutes after the booked start.
        called ? insert.text(date_time_text(add_minutes(start, random.between(-10, 20))))
               : insert.null();
        // The booking is created between one hour and 30 days before the appointment starts.
        insert.integer(random.chance(5) ? 1 : 0)
            .text(date_time_text(add_minutes(start, -random.between(60, 60 * 24 * 30))))
            .run();
    }
}

void add_records(sqlite3* db, Random& random, const ClinicSize& size, const Calendar& cal) {
    Insert insert(db,
                  "INSERT INTO prontuarios (paciente_id, profissional_id, data_atendimento, "
                  "evolucao_clinica, diagnostico, prescricao, exames_solicitados, peso, altura, "
                  "pressao, temp, saturacao, queixa_principal, conduta, retorno) VALUES "
                  "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < size.records; ++i) {
        // Spreads the records from the first day up to today, so none is dated in the days ahead.
        const auto& day = cal.days[day_of(i, size.records, cal.today)];
        insert.integer(1 + random.below(size.patients))
            .integer(1 + random.below(size.professionals))
            .text(at(day, random.between(7, 18), random.below(60), random.below(60)))
            .text(random.pick(kEvolutions))
            .text(random.pick(kDiagnoses))
            .text(random.pick(kPrescriptions));
        random.chance(25) ? insert.text("Hemograma completo; glicemia de jejum") : insert.null();
        // Whole numbers are drawn and then divided to get a fixed number of decimals: weight 30.0
        // to 120.0, height 1.00 to 2.00 and, further down, temperature 35.5 to 39.0.
        insert.real(random.between(300, 1200) / 10.0)
            .real(random.between(100, 200) / 100.0)
            .text(std::to_string(random.between(10, 16)) + "/" +
                  std::to_string(random.between(6, 10)))
            .real(random.between(355, 390) / 10.0)
            .integer(random.between(92, 99))
            .text(random.pick(kComplaints))
            .text("Orientações gerais")
            .text(random.pick({"", "15 dias", "30 dias"}))
            .run();
    }
}

// Receivables and payables: due over the history and the weeks ahead; the past mostly
// paid, the future pending.
void add_accounts(sqlite3* db, Random& random, const ClinicSize& size, const Calendar& cal,
                  const std::vector<std::string>& patients) {
    const std::size_t last = cal.days.size() - 1;
    // Binds the eight columns both tables have in common, from valor_total to forma_pagamento. The
    // caller must bind the two columns before them first and the two after them next, in the order
    // of its own INSERT.
    auto settle = [&](Insert& insert, std::size_t d) {
        // An account due before today is paid in 85 of 100 cases, one due today or later in 5 of
        // 100. Paid means in full: valor_pago is either the total or 0.
        const bool paid = d < cal.today ? random.chance(85) : random.chance(5);
        const double total = money(random, 10, 200);
        insert.real(total).real(paid ? total : 0.0);
        // Most accounts have a single part; the others have 2 to 6. The current part is drawn from
        // 1 to `parts`, so it never exceeds their number.
        const int parts = random.chance(85) ? 1 : random.between(2, 6);
        insert.integer(parts).integer(random.between(1, parts)).text(paid ? "Pago" : "Pendente");
        insert.text(date_text(cal.days[d]));
        // Payment follows the due date by 0 to 4 days but never comes after today. With today at
        // index 365, an account due on day 363 with a draw of 4 is paid on day 365, and one due on
        // day 380 and already paid also gets day 365.
        paid ? insert.text(date_text(cal.days[std::min(d + random.below(5), cal.today)]))
             : insert.null();
        insert.text(random.pick(kPaymentForms));
    };
    Insert receivable(db,
                      "INSERT INTO contas_receber (paciente_id, descricao, valor_total, "
                      "valor_pago, parcelas, parcela_atual, status, data_vencimento, "
                      "data_pagamento, forma_pagamento, categoria, centro_custo) VALUES "
                      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < size.receivables; ++i) {
        // Zero-based to index `patients`; the id stored in the row is one higher.
        const int patient = random.below(size.patients);
        receivable.integer(patient + 1).text("Consulta: " + patients[patient]);
        settle(receivable, day_of(i, size.receivables, last));
        receivable.text(random.pick({"Consulta", "Exame", "Procedimento"}));
        random.chance(50) ? receivable.text("Clínica") : receivable.null();
        receivable.run();
    }
    Insert payable(db,
                   "INSERT INTO contas_pagar (fornecedor, descricao, valor_total, valor_pago, "
                   "parcelas, parcela_atual, status, data_vencimento, data_pagamento, "
                   "forma_pagamento, categoria, centro_custo) VALUES "
                   "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < size.payables; ++i) {
        // Drawn once because it appears twice, in the description and as the category.
        const char* kind = random.pick(kPayableKinds);
        payable.text(random.pick(kSuppliers)).text(std::string(kind) + " do mês");
        settle(payable, day_of(i, size.payables, last));
        payable.text(kind);
        random.chance(50) ? payable.text("Administrativo") : payable.null();
        payable.run();
    }
}

// Cash rows carry both stored forms: the plain time and the time with microseconds.
void add_cash_rows(sqlite3* db, Random& random, const ClinicSize& size, const Calendar& cal) {
    Insert insert(db,
                  "INSERT INTO caixa (data_hora, tipo, valor, descricao, usuario, referencia_id) "
                  "VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < size.cash_rows; ++i) {
        const auto& day = cal.days[day_of(i, size.cash_rows, cal.today)];
        std::string time = at(day, random.between(7, 19), random.below(60), random.below(60));
        if (random.chance(70)) {
            char micro[8];
            // A point, six digits and the terminating null fill the eight bytes exactly. The
            // leading zeros matter: 42 must become ".000042". The range starts at 1, so the
            // fraction is never all zeros.
            std::snprintf(micro, sizeof micro, ".%06d", random.between(1, 999999));
            time += micro;
        }
        // One draw decides the type, the description and the table referenced: "Entrada" takes an
        // id from the receivables, "Saída" one from the payables. When that table is empty, max(1,
        // ...) keeps below() from receiving zero and the reference becomes 1.
        const bool in = random.chance(65);
        insert.text(time)
            .text(in ? "Entrada" : "Saída")
            .real(money(random, 10, 200))
            .text(in ? "Rec: Consulta: " + std::string(random.pick(kFirstNames).shown)
                     : "Pgto: " + std::string(random.pick(kPayableKinds)) + " do mês")
            .text(random.pick(kUsers))
            .integer(1 + random.below(std::max(1, in ? size.receivables : size.payables)))
            .run();
    }
}

}  // namespace

// Expects the schema to be in place and the filled tables to be empty. The connection's settings
// come first, then the transaction with all rows, then the indexes, and last the return to the
// write-ahead log.
void generate_large_clinic(const Database& db, const ClinicSize& size, std::uint64_t seed) {
    Connection conn = db.conectar(false);
    // The Insert statements run on this same connection, so their rows belong to the transaction
    // opened below. They are finalized as each add_ function returns, before the commit.
    sqlite3* handle = conn.handle();
    // One large transaction, its pages kept in memory and written once, straight into the
    // file: a new file needs no journal. With another connection open the file keeps its
    // write-ahead log (leaving it would wait for them).
    conn.execute_script(
        "PRAGMA cache_size = -262144; PRAGMA synchronous = OFF; "
        "PRAGMA busy_timeout = 0");
    bool unjournaled = true;
    // With the busy timeout at 0, the change fails at once if another connection holds the file.
    // The result is remembered because it decides how the function finishes.
    try {
        conn.execute_script("PRAGMA journal_mode = OFF");
    } catch (const DbError&) {
        unjournaled = false;
    }
    // The journal mode has to be settled before BEGIN, as SQLite does not leave WAL inside a
    // transaction. From here on, a locked file is waited for up to 60 seconds instead of failing
    // immediately.
    conn.execute_script("PRAGMA busy_timeout = 60000; BEGIN");
    // The start-up's indexes are built again after the rows are in: sorting once is much
    // faster than keeping each index in order row by row.
    std::vector<std::string> indexes;
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have no SQL text and
    // cannot be dropped, so they are left out and stay in force. The SQL of the others is saved
    // before the drop, since it disappears from sqlite_master with the index.
    for (const Row& row : conn.execute(
             "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")) {
        indexes.push_back(row["sql"].get<std::string>());
        conn.execute("DROP INDEX " + row["name"].get<std::string>());
    }
    // The calls below follow the references between tables: specialties, rooms and insurers first,
    // then professionals and patients, then the rows that point to them. Changing the order would
    // also give each function other random numbers for the same seed.
    Random random(seed);
    const Calendar cal = calendar(size.years);
    add_reference_tables(handle, random);
    add_professionals(handle, random, size.professionals);
    const auto patients = add_patients(handle, random, size.patients, cal);
    add_appointments(handle, random, size, cal);
    add_records(handle, random, size, cal);
    add_accounts(handle, random, size, cal, patients);
    add_cash_rows(handle, random, size, cal);
    conn.commit();
    // An index created as UNIQUE is not checked while the rows go in, so duplicate values would
    // surface here as an error.
    for (const std::string& index : indexes) conn.execute(index);
    // Returns the file to WAL if that was left; otherwise moves the log's contents into the
    // database and cuts the log file to zero bytes.
    conn.execute_script(unjournaled ? "PRAGMA journal_mode = WAL"
                                    : "PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace tavolin::bench
