/*
 * Checks what constructing a Database does to its file: it makes missing tables, columns and
 * indexes, seeds the admin account and the settings row, and raises the mark of entry ids. Tests
 * of a later start share one path: open() runs a first start, a connection then changes the file,
 * a second open() runs the start again, and a read-only connection inspects the result. The
 * counter in FreshDatabase shows whether a start asked for the admin password. Helpers turn
 * columns, indexes and query plans into text, so that one comparison covers both names and order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

std::string columns_of(Connection& conn, const std::string& table) {
    std::string out;
    for (const Row& row : conn.execute(
             "SELECT name, type, dflt_value, pk FROM pragma_table_info(?)", {Json(table)})) {
        if (!out.empty()) out += ", ";
        out += row["name"].get<std::string>() + " " + row["type"].get<std::string>();
        // SQLite gives the default as SQL text, so a text default keeps its quotes, as in
        // ='MEDICO'. A column without a default has NULL here.
        if (!row["dflt_value"].is_null()) out += " =" + row["dflt_value"].get<std::string>();
        // pk is the column's place in the primary key counted from 1, and 0 for a column outside
        // it.
        if (row["pk"] == 1) out += " PK";
    }
    return out;
}

// A database made from nothing, with a counter of how often the admin password was asked.
struct FreshDatabase {
    Sandbox box;
    // Initialised from box, so it has to stay declared after it. No file exists at this path until
    // open() or a test makes one.
    fs::path path = box.root() / "novo.db";
    std::atomic<int> asked{0};

    Database open() {
        // The callback captures this, so the FreshDatabase must outlive the Database it returns. A
        // start that seeds no account does not call it, and that is what asked lets the tests see.
        return Database(path, [this] {
            ++asked;
            return std::string("senha-inicial");
        });
    }
};

TEST(Schema, AnEmptyFileGetsEveryTableWithItsColumnsInOrder) {
    FreshDatabase fresh;
    Database db = fresh.open();
    Connection conn = db.conectar(true);
    // The order of the columns counts as well as their names, types and defaults. A column added
    // to the schema has to be added here at the same place.
    const std::map<std::string, std::string> expected = {
        {"usuarios",
         "id INTEGER PK, username TEXT, password_hash TEXT, role TEXT, permissoes TEXT"},
        {"configuracoes",
         "id INTEGER PK, nome_clinica TEXT, endereco TEXT, telefone TEXT, cnpj TEXT, mensagem_tv "
         "TEXT, tipo_sistema TEXT ='MEDICO', evolution_url TEXT, evolution_apikey TEXT, "
         "evolution_instance TEXT"},
        {"pacientes",
         "id INTEGER PK, nome TEXT, cpf TEXT, rg TEXT, data_nascimento DATE, sexo TEXT, "
         "telefone_principal TEXT, telefone_secundario TEXT, email TEXT, endereco TEXT, "
         "convenio_id INTEGER, observacoes_medicas TEXT, medicamentos_em_uso TEXT, responsavel "
         "TEXT, foto TEXT, ativo INTEGER =1, alergias TEXT, created_at DATETIME "
         "=CURRENT_TIMESTAMP"},
        {"profissionais",
         "id INTEGER PK, nome TEXT, crm TEXT, cpf TEXT, data_nascimento DATE, especialidade_id "
         "INTEGER, email TEXT, telefone TEXT, endereco TEXT, dados_bancarios TEXT, cor_agenda "
         "TEXT, comissao REAL, bio TEXT, disponibilidade TEXT, ativo INTEGER =1, valor_padrao "
         "REAL =0, assinatura_path TEXT, foto TEXT"},
        {"agendamentos",
         "id INTEGER PK, paciente_id INTEGER, profissional_id INTEGER, data_hora_inicio DATETIME, "
         "duracao_minutos INTEGER, data_hora_fim DATETIME, status TEXT, tipo TEXT, "
         "motivo_cancelamento TEXT, usuario_cancelou TEXT, observacoes TEXT, sala_id INTEGER, "
         "retorno_de_id INTEGER, valor REAL =0, financeiro_gerado INTEGER =0, data_chamada "
         "DATETIME, is_tele INTEGER =0, created_at DATETIME =CURRENT_TIMESTAMP"},
        {"prontuarios",
         "id INTEGER PK, paciente_id INTEGER, profissional_id INTEGER, data_atendimento DATETIME, "
         "evolucao_clinica TEXT, diagnostico TEXT, prescricao TEXT, exames_solicitados TEXT, "
         "anexos TEXT, peso REAL, altura REAL, pressao TEXT, temp REAL, saturacao INTEGER, "
         "queixa_principal TEXT, subjetivo TEXT, objetivo TEXT, avaliacao TEXT, plano TEXT, "
         "conduta TEXT, retorno TEXT, retificacao TEXT, mapa_corporal TEXT"},
        {"contas_receber",
         "id INTEGER PK, paciente_id INTEGER, descricao TEXT, valor_total REAL, valor_pago REAL "
         "=0, parcelas INTEGER =1, parcela_atual INTEGER =1, status TEXT ='Pendente', "
         "data_vencimento DATE, data_pagamento DATE, forma_pagamento TEXT, categoria TEXT, "
         "centro_custo TEXT, observacoes TEXT, comprovante TEXT"},
        {"contas_pagar",
         "id INTEGER PK, fornecedor TEXT, descricao TEXT, valor_total REAL, valor_pago REAL =0, "
         "parcelas INTEGER =1, parcela_atual INTEGER =1, status TEXT ='Pendente', "
         "data_vencimento DATE, data_pagamento DATE, forma_pagamento TEXT, categoria TEXT, "
         "centro_custo TEXT, observacoes TEXT, comprovante TEXT"},
        {"caixa",
         "id INTEGER PK, data_hora DATETIME =CURRENT_TIMESTAMP, tipo TEXT, valor REAL, descricao "
         "TEXT, usuario TEXT, referencia_id INTEGER"},
        {"convenios",
         "id INTEGER PK, nome TEXT, registro_ans TEXT, cnpj TEXT, prazo_pagamento INTEGER, "
         "telefone TEXT, email TEXT, site TEXT, tabela_precos TEXT, arquivo_tabela TEXT"},
        {"especialidades", "id INTEGER PK, nome TEXT"},
        {"salas", "id INTEGER PK, nome TEXT"},
        {"procedimentos",
         "id INTEGER PK, nome TEXT, tempo_padrao INTEGER =30, valor_padrao REAL =0, repasse REAL "
         "=0, codigo_tuss TEXT"},
        {"modelos_documentos", "id INTEGER PK, nome TEXT, tipo TEXT, conteudo TEXT"},
        {"procedimento_precos",
         "id INTEGER PK, procedimento_id INTEGER, convenio_id INTEGER, valor REAL"},
        {"odonto_tratamentos",
         "id INTEGER PK, paciente_id INTEGER, dente_codigo INTEGER, face TEXT, procedimento TEXT, "
         "valor REAL, status TEXT, data_registro DATETIME =CURRENT_TIMESTAMP"},
        {"odonto_anamnese",
         "id INTEGER PK, paciente_id INTEGER, sangramento_gengiva BOOLEAN, sensibilidade BOOLEAN, "
         "alergia_anestesia BOOLEAN, uso_protese BOOLEAN, observacoes TEXT"},
        {"sessoes_encerradas", "sessao TEXT PK, esquecer_apos INTEGER"},
        {"numeracao_lancamentos", "id INTEGER PK, ultimo_id INTEGER"},
    };
    auto tables = conn.execute(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    // The loop below looks only at the tables it expects; this count is what catches an extra one.
    EXPECT_EQ(tables.size(), 19u);
    for (const auto& [table, columns] : expected) {
        EXPECT_EQ(columns_of(conn, table), columns) << table;
    }
    // WAL is recorded in the file itself, so a read-only connection that never set it still
    // reports it.
    auto journal = conn.fetch_one("PRAGMA journal_mode");
    EXPECT_EQ((*journal)["journal_mode"], "wal");
    auto admin =
        conn.fetch_one("SELECT id, username, role, permissoes, password_hash FROM usuarios");
    EXPECT_EQ((*admin)["id"], 1);
    EXPECT_EQ((*admin)["username"], "admin");
    EXPECT_EQ((*admin)["role"], "admin");
    EXPECT_EQ((*admin)["permissoes"], "[]");
    // Compares the method, the digest and the 1000000 iterations; what follows the '$' is left
    // unchecked.
    EXPECT_TRUE((*admin)["password_hash"].get<std::string>().starts_with("pbkdf2:sha256:1000000$"));
    auto settings = conn.fetch_one("SELECT * FROM configuracoes");
    // The dump takes in the whole row, so it also pins the columns that must stay null after
    // seeding and the 'MEDICO' that is the column's default.
    EXPECT_EQ(
        settings->dump(),
        R"({"id":1,"nome_clinica":"Minha Clínica","endereco":"Rua Exemplo, 123",)"
        R"("telefone":"(11) 9999-9999","cnpj":null,"mensagem_tv":null,"tipo_sistema":"MEDICO",)"
        R"("evolution_url":null,"evolution_apikey":null,"evolution_instance":null})");
    // One start seeds one account, so the password is asked for exactly once.
    EXPECT_EQ(fresh.asked, 1);
}

TEST(Schema, ASecondStartChangesNothing) {
    FreshDatabase fresh;
    { Database db = fresh.open(); }
    {
        // A plain Connection runs none of the start-up work, so the file changes only by the
        // statements below.
        Connection conn(fresh.path.string(), false, 1000);
        // Not a real hash, just a value that a second seeding would overwrite.
        conn.execute("UPDATE usuarios SET password_hash='trocada' WHERE id=1");
        conn.execute("UPDATE configuracoes SET nome_clinica='Clínica Sol' WHERE id=1");
        conn.commit();
    }
    Database db = fresh.open();
    Connection conn = db.conectar(true);
    EXPECT_EQ((*conn.fetch_one("SELECT password_hash FROM usuarios"))["password_hash"], "trocada");
    EXPECT_EQ((*conn.fetch_one("SELECT nome_clinica FROM configuracoes"))["nome_clinica"],
              "Clínica Sol");
    // Still the one request of the first start: the second found its account and did not ask.
    EXPECT_EQ(fresh.asked, 1);
}

// Guards the repaired migration: a half-migrated table is completed, not left short.
TEST(Schema, MigrationsAddEveryMissingColumnInOrder) {
    FreshDatabase fresh;
    {
        Connection conn(fresh.path.string(), false, 1000);
        // Lacks conteudo, the only column this table has to gain.
        conn.execute(
            "CREATE TABLE modelos_documentos (id INTEGER PRIMARY KEY, nome TEXT, tipo TEXT)");
        // Lacks three columns: valor_padrao, repasse and codigo_tuss. If the migration gave up
        // after the first one, the comparison below would show the table cut short.
        conn.execute(
            "CREATE TABLE procedimentos (id INTEGER PRIMARY KEY, nome TEXT, tempo_padrao INTEGER "
            "DEFAULT 30)");
        // Has the two columns a new salas would get plus one of its own. No commit follows,
        // because a CREATE TABLE outside a transaction takes effect at once.
        conn.execute("CREATE TABLE salas (id INTEGER PRIMARY KEY, nome TEXT, andar INTEGER)");
    }
    // The first start for this file, which already holds three of the tables. They have to be
    // completed where they stand, as creating them anew is not possible.
    Database db = fresh.open();
    Connection conn = db.conectar(true);
    EXPECT_EQ(columns_of(conn, "modelos_documentos"),
              "id INTEGER PK, nome TEXT, tipo TEXT, conteudo TEXT");
    // ALTER TABLE adds a column at the end, so this order is also the order in which the
    // migrations run.
    EXPECT_EQ(columns_of(conn, "procedimentos"),
              "id INTEGER PK, nome TEXT, tempo_padrao INTEGER =30, valor_padrao REAL =0, repasse "
              "REAL =0, codigo_tuss TEXT");
    // A table that exists with other columns is left as it is.
    EXPECT_EQ(columns_of(conn, "salas"), "id INTEGER PK, nome TEXT, andar INTEGER");
}

TEST(Schema, SeedsFollowWhatTheFileHolds) {
    // Together the cases fix when the admin is made: only if there is neither an account with id 1
    // nor one named admin. A renamed account 1 blocks it, and so does an admin under id 5; an
    // empty table does not.
    struct Case {
        const char* name;
        const char* change;
        const char* expected_accounts;
        // How many times the second start asks for the password: 1 where the admin is made again,
        // otherwise 0.
        int hashes;
    } cases[] = {
        {"account 1 renamed: no new admin", "UPDATE usuarios SET username='chefe' WHERE id=1",
         "1:chefe", 0},
        {"no account 1 and no admin: recreated", "DELETE FROM usuarios", "1:admin", 1},
        {"admin under another id: kept", "UPDATE usuarios SET id=5 WHERE id=1", "5:admin", 0},
    };
    for (const auto& c : cases) {
        FreshDatabase fresh;
        { Database db = fresh.open(); }
        {
            Connection conn(fresh.path.string(), false, 1000);
            conn.execute(c.change);
            // Done in all three cases, so the settings row has to come back whatever became of the
            // accounts.
            conn.execute("DELETE FROM configuracoes");
            conn.commit();
        }
        // The first open() has already counted one request; from here on only the second start
        // counts.
        fresh.asked = 0;
        Database db = fresh.open();
        Connection conn = db.conectar(true);
        std::string accounts;
        for (const Row& row : conn.execute("SELECT id, username FROM usuarios ORDER BY id")) {
            // Gives '1:chefe' for a single account. Nothing separates two accounts, but a second
            // one still lengthens the text and fails the comparison.
            accounts +=
                std::to_string(row["id"].get<int>()) + ":" + row["username"].get<std::string>();
        }
        EXPECT_EQ(accounts, c.expected_accounts) << c.name;
        EXPECT_EQ(fresh.asked, c.hashes) << c.name;
        auto settings =
            conn.fetch_one("SELECT nome_clinica, tipo_sistema FROM configuracoes WHERE id=1");
        // Ends the test on a missing row, because the lines below dereference it.
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ((*settings)["nome_clinica"], "Minha Clínica") << c.name;
        EXPECT_EQ((*settings)["tipo_sistema"], "MEDICO") << c.name;
    }
}

// The mark of the money tables' ids counts, at start, every id their rows hold; it never
// goes down.
TEST(Schema, AStartRaisesTheMarkOfEntryIdsToTheHighestIdHeld) {
    // The rows added below have the ids 3, 12 and 7 in three different tables, so the highest is
    // 12. A mark that is absent, null or 4 must become 12, while a mark of 30 stays, since
    // lowering it would let ids from 13 to 30 be given out again.
    struct Case {
        const char* name;
        const char* mark;  // the statement that leaves the mark as the case needs it
        int mark_after;
    } cases[] = {
        {"no mark table", "DROP TABLE numeracao_lancamentos", 12},
        {"no mark row", "DELETE FROM numeracao_lancamentos", 12},
        {"a null mark", "UPDATE numeracao_lancamentos SET ultimo_id = NULL", 12},
        {"a lower mark", "UPDATE numeracao_lancamentos SET ultimo_id = 4", 12},
        {"a higher mark", "UPDATE numeracao_lancamentos SET ultimo_id = 30", 30},
    };
    for (const auto& c : cases) {
        FreshDatabase fresh;
        { Database db = fresh.open(); }
        {
            Connection conn(fresh.path.string(), false, 1000);
            conn.execute(c.mark);
            // Written with explicit ids and without touching the mark, so only the next start can
            // bring the two together.
            conn.execute("INSERT INTO contas_receber (id) VALUES (3)");
            // The highest id sits in the second of the three tables, so a start that looked at
            // only the first or the last would end with 3 or 7.
            conn.execute("INSERT INTO contas_pagar (id) VALUES (12)");
            conn.execute("INSERT INTO caixa (id) VALUES (7)");
            conn.commit();
        }
        Database db = fresh.open();
        Connection conn = db.conectar(true);
        // Compares the whole table, so a second row beside id 1 would fail as well.
        EXPECT_EQ(conn.execute("SELECT id, ultimo_id FROM numeracao_lancamentos"),
                  (Rows{{{"id", 1}, {"ultimo_id", c.mark_after}}}))
            << c.name;
    }
}

// Lists one 'table.index' per line, sorted by table and then by name. Indexes that SQLite makes
// for itself, such as the one behind the text primary key of sessoes_encerradas, have no SQL text
// and are left out. With no other index the result is empty.
std::string index_names(Connection& conn) {
    std::string out;
    for (const Row& row :
         conn.execute("SELECT tbl_name, name FROM sqlite_master WHERE type='index' "
                      "AND sql IS NOT NULL ORDER BY tbl_name, name")) {
        out += row["tbl_name"].get<std::string>() + "." + row["name"].get<std::string>() + "\n";
    }
    return out;
}

// The lines must stand in the order index_names sorts them, so a new index goes in at its sorted
// place and not at the end.
constexpr const char* kExpectedIndexes =
    "agendamentos.idx_agendamentos_dia\n"
    "agendamentos.idx_agendamentos_fim\n"
    "agendamentos.idx_agendamentos_inicio\n"
    "agendamentos.idx_agendamentos_paciente\n"
    "agendamentos.idx_agendamentos_prof_dia\n"
    "agendamentos.idx_agendamentos_prof_fim\n"
    "agendamentos.idx_agendamentos_prof_inicio\n"
    "caixa.idx_caixa_data_hora\n"
    "caixa.idx_caixa_mes\n"
    "contas_pagar.idx_contas_pagar_mes\n"
    "contas_pagar.idx_contas_pagar_pagamento\n"
    "contas_pagar.idx_contas_pagar_status\n"
    "contas_pagar.idx_contas_pagar_vencimento\n"
    "contas_receber.idx_contas_receber_mes\n"
    "contas_receber.idx_contas_receber_paciente\n"
    "contas_receber.idx_contas_receber_pagamento\n"
    "contas_receber.idx_contas_receber_pago\n"
    "contas_receber.idx_contas_receber_status\n"
    "contas_receber.idx_contas_receber_vencimento\n"
    "pacientes.idx_pacientes_nome\n"
    "prontuarios.idx_prontuarios_paciente\n";

TEST(Schema, EveryStartAddsTheIndexesOfTheDateAndPatientQueries) {
    FreshDatabase fresh;
    {
        Database db = fresh.open();
        Connection conn = db.conectar(true);
        EXPECT_EQ(index_names(conn), kExpectedIndexes);
    }
    // A database of an earlier version: its tables and rows, no index of ours.
    {
        Connection conn(fresh.path.string(), false, 1000);
        // execute returns the rows already collected, so no query is still reading sqlite_master
        // while its indexes are dropped.
        for (const Row& row : conn.execute(
                 "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")) {
            // Joined into the text because SQLite cannot bind the name of an index.
            conn.execute("DROP INDEX " + row["name"].get<std::string>());
        }
        // With a row present, the next start has to build the indexes over existing data and not
        // just over empty tables.
        conn.execute(
            "INSERT INTO agendamentos (id, data_hora_inicio) VALUES (7, '2025-03-04 09:00:00')");
        conn.commit();
        // Makes sure that the indexes found after the next start were made by it and are not left
        // over.
        ASSERT_EQ(index_names(conn), "");
    }
    Database db = fresh.open();
    Connection conn = db.conectar(true);
    EXPECT_EQ(index_names(conn), kExpectedIndexes);
    // The condition is on DATE() of the column, the expression that idx_agendamentos_dia holds.
    // The stored '2025-03-04 09:00:00' gives '2025-03-04', so the row comes back only if it was
    // entered in the rebuilt index.
    EXPECT_EQ(
        conn.execute("SELECT id FROM agendamentos WHERE DATE(data_hora_inicio) = '2025-03-04'")
            .size(),
        1u);
}

// Guards a start-up that ended because an old row held a date the index expression refuses.
TEST(Schema, AnIndexThatCannotBeMadeDoesNotStopTheStart) {
    FreshDatabase fresh;
    {
        Database db = fresh.open();
        Connection conn = db.conectar(false);
        // Has to go before the insert: while the index exists, SQLite would compute its month for
        // the new row and refuse the row itself.
        conn.execute("DROP INDEX idx_caixa_mes");
        // SQLite's date functions read 'now' as the current time, so the result changes from call
        // to call and may not be stored in an index.
        conn.execute("INSERT INTO caixa (data_hora, tipo) VALUES ('now', 'Entrada')");
        conn.commit();
    }
    ::testing::internal::CaptureStdout();
    // Tries to make the dropped index again and fails on the 'now' row. The constructor must
    // report that on standard output and still return.
    Database db = fresh.open();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Looks only for the start of the message, up to the table name, so the rest of its wording is
    // free to change.
    EXPECT_NE(out.find("Aviso: índice não criado (idx_caixa_mes ON caixa"), std::string::npos)
        << out;
    Connection conn = db.conectar(true);
    // The row that stood in the way must be kept: the start gives up the index, not the data.
    EXPECT_EQ(conn.execute("SELECT tipo FROM caixa WHERE data_hora = 'now'").size(), 1u);
    // This index holds data_hora as it is stored, without a date function, so 'now' is ordinary
    // text to it and does it no harm.
    EXPECT_EQ(conn.execute("SELECT name FROM sqlite_master WHERE name = 'idx_caixa_data_hora'")
                  .size(),
              1u);
}

// The query plan's lines joined by " | ".
std::string plan_of(Connection& conn, const std::string& sql, std::size_t params) {
    std::string out;
    // EXPLAIN QUERY PLAN describes the query without running it, so the same 'x' can stand for a
    // date, an id or a LIMIT. Only the number of values has to match the placeholders.
    for (const Row& row : conn.execute("EXPLAIN QUERY PLAN " + sql, Params(params, Json("x")))) {
        if (!out.empty()) out += " | ";
        out += row["detail"].get<std::string>();
    }
    return out;
}

// Each query as its handler writes it; the stored dates are texts compared as text.
TEST(Schema, TheDateAndPatientQueriesUseTheirIndexes) {
    // How to read the plans: SEARCH seeks to a range of an index, SCAN walks all of a table or
    // index, and <expr> stands for an indexed expression such as DATE(data_hora_inicio). COVERING
    // means that the index alone answers the query. USE TEMP B-TREE is a separate sorting step,
    // needed when the index does not deliver the rows in the order asked for.
    struct Case {
        const char* query;
        // An expression must be written just as in its index to match it, so a change to a
        // handler's query has to be made here too. The unary plus in 'ORDER BY +nome' keeps SQLite
        // from using the index on nome for the order; the patient search therefore scans the table
        // and sorts.
        const char* sql;
        // Counts distinct parameters and not their uses: the history check writes ?1 three times
        // but takes one value.
        std::size_t params;
        // The exact text from SQLite, one step after another, so another SQLite release may word
        // or choose it differently. BETWEEN shows as '>? AND <?' although its bounds are included.
        // The waiting room gets its order from idx_agendamentos_inicio and needs no sort; the
        // appointment book seeks by DATE() but orders by the full timestamp, so it does.
        const char* plan;
    } cases[] = {
        {"waiting room: today by text bounds",
         "SELECT a.*, p.nome AS paciente_nome, pr.nome AS profissional_nome, s.nome AS sala_nome "
         "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
         "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
         "LEFT JOIN salas s ON a.sala_id = s.id "
         "WHERE a.data_hora_inicio BETWEEN ? AND ? ORDER BY a.data_hora_inicio ASC",
         2,
         "SEARCH a USING INDEX idx_agendamentos_inicio (data_hora_inicio>? AND data_hora_inicio<?) "
         "| "
         "SEARCH p USING INTEGER PRIMARY KEY (rowid=?) | "
         "SEARCH pr USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | "
         "SEARCH s USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"},
        {"appointment book: days by DATE()",
         "SELECT a.*, COALESCE(p.nome, 'Desconhecido') AS paciente FROM agendamentos a "
         "LEFT JOIN pacientes p ON a.paciente_id = p.id "
         "WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ? ORDER BY a.data_hora_inicio",
         2,
         "SEARCH a USING INDEX idx_agendamentos_dia (<expr>>? AND <expr><?) | "
         "SEARCH p USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | USE TEMP B-TREE FOR ORDER BY"},
        {"appointment book: days of one professional",
         "SELECT a.* FROM agendamentos a WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ? "
         "AND a.profissional_id = ? ORDER BY a.data_hora_inicio",
         3,
         "SEARCH a USING INDEX idx_agendamentos_prof_dia (profissional_id=? AND <expr>>? AND "
         "<expr><?) | "
         "USE TEMP B-TREE FOR ORDER BY"},
        {"overlap check",
         "SELECT id FROM agendamentos WHERE profissional_id = ? AND status != 'Cancelado' "
         "AND data_hora_inicio < ? AND data_hora_fim > ? AND id != ?",
         4,
         "SEARCH agendamentos USING COVERING INDEX idx_agendamentos_prof_fim (profissional_id=? "
         "AND data_hora_fim>?)"},
        {"open appointment of a patient today",
         "SELECT id FROM agendamentos WHERE paciente_id = ? AND data_hora_inicio BETWEEN ? AND ? "
         "AND status NOT IN ('Cancelado', 'Finalizado') ORDER BY id",
         3, "SEARCH agendamentos USING INDEX idx_agendamentos_paciente (paciente_id=?)"},
        {"day counts of one professional",
         "SELECT DATE(data_hora_inicio) AS dia, COUNT(*) AS qtd FROM agendamentos "
         "WHERE status != 'Cancelado' AND profissional_id = ? GROUP BY DATE(data_hora_inicio)",
         1, "SEARCH agendamentos USING INDEX idx_agendamentos_prof_dia (profissional_id=?)"},
        {"record list of a patient",
         "SELECT pr.*, COALESCE(p.nome, 'Profissional Excluído') AS profissional "
         "FROM prontuarios pr LEFT JOIN profissionais p ON pr.profissional_id = p.id "
         "WHERE pr.paciente_id = ? ORDER BY pr.data_atendimento DESC",
         1,
         "SEARCH pr USING INDEX idx_prontuarios_paciente (paciente_id=?) | "
         "SEARCH p USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"},
        {"history check of a patient's removal",
         "SELECT EXISTS (SELECT 1 FROM agendamentos WHERE paciente_id=?1) AS agendamento, "
         "EXISTS (SELECT 1 FROM prontuarios WHERE paciente_id=?1) AS prontuario, "
         "EXISTS (SELECT 1 FROM contas_receber WHERE paciente_id=?1) AS receber",
         1,
         "SCAN CONSTANT ROW | SCALAR SUBQUERY 1 | "
         "SEARCH agendamentos USING COVERING INDEX idx_agendamentos_paciente (paciente_id=?) | "
         "SCALAR SUBQUERY 2 | "
         "SEARCH prontuarios USING COVERING INDEX idx_prontuarios_paciente (paciente_id=?) | "
         "SCALAR SUBQUERY 3 | "
         "SEARCH contas_receber USING COVERING INDEX idx_contas_receber_paciente (paciente_id=?)"},
        {"first patients by name", "SELECT * FROM pacientes ORDER BY nome LIMIT ?", 1,
         "SCAN pacientes USING INDEX idx_pacientes_nome"},
        {"patient search: a scan, whatever the term",
         "SELECT * FROM pacientes WHERE nome LIKE ?1 OR cpf LIKE ?1 OR telefone_principal LIKE ?1 "
         "OR email LIKE ?1 ORDER BY +nome LIMIT ?2",
         2, "SCAN pacientes | USE TEMP B-TREE FOR ORDER BY"},
        {"receivables of a month",
         "SELECT r.*, p.nome AS pessoa FROM contas_receber r LEFT JOIN pacientes p "
         "ON r.paciente_id = p.id WHERE strftime('%m', data_vencimento) = ? "
         "AND strftime('%Y', data_vencimento) = ? ORDER BY data_vencimento ASC",
         2,
         "SEARCH r USING INDEX idx_contas_receber_mes (<expr>=? AND <expr>=?) | "
         "SEARCH p USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | USE TEMP B-TREE FOR ORDER BY"},
        {"payables of a month",
         "SELECT *, fornecedor AS pessoa FROM contas_pagar WHERE strftime('%m', data_vencimento) = "
         "? "
         "AND strftime('%Y', data_vencimento) = ? ORDER BY data_vencimento ASC",
         2,
         "SEARCH contas_pagar USING INDEX idx_contas_pagar_mes (<expr>=? AND <expr>=?) | "
         "USE TEMP B-TREE FOR ORDER BY"},
        {"cash rows of a month",
         "SELECT * FROM caixa WHERE strftime('%m', data_hora) = ? AND strftime('%Y', data_hora) = "
         "? "
         "ORDER BY data_hora DESC",
         2,
         "SEARCH caixa USING INDEX idx_caixa_mes (<expr>=? AND <expr>=?) | USE TEMP B-TREE FOR "
         "ORDER BY"},
        {"whole cash book, newest first", "SELECT * FROM caixa ORDER BY data_hora DESC", 0,
         "SCAN caixa USING INDEX idx_caixa_data_hora"},
        {"dashboard: received this month",
         "SELECT COALESCE(SUM(valor_pago), 0) FROM contas_receber "
         "WHERE data_pagamento >= ? AND data_pagamento < ?",
         2,
         "SEARCH contas_receber USING INDEX idx_contas_receber_pagamento (data_pagamento>? AND "
         "data_pagamento<?)"},
        {"dashboard: overdue receivables",
         "SELECT COUNT(*) FROM contas_receber WHERE status = 'Pendente' AND data_vencimento < ?", 1,
         "SEARCH contas_receber USING COVERING INDEX idx_contas_receber_status (status=? AND "
         "data_vencimento<?)"},
        {"dashboard: next open appointments",
         "SELECT a.data_hora_inicio, p.nome AS paciente, pr.nome AS profissional "
         "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
         "JOIN profissionais pr ON a.profissional_id = pr.id WHERE a.data_hora_fim > ? "
         "AND (a.status NOT IN ('Cancelado', 'Finalizado') OR a.status IS NULL) "
         "ORDER BY +a.data_hora_inicio ASC LIMIT 8",
         1,
         "SEARCH a USING INDEX idx_agendamentos_fim (data_hora_fim>?) | "
         "SEARCH p USING INTEGER PRIMARY KEY (rowid=?) | "
         "SEARCH pr USING INTEGER PRIMARY KEY (rowid=?) | USE TEMP B-TREE FOR ORDER BY"},
        {"report: receivables due in a period",
         "SELECT id, data_vencimento AS data, descricao, categoria, valor_total FROM "
         "contas_receber "
         "WHERE data_vencimento BETWEEN ? AND ?",
         2,
         "SEARCH contas_receber USING INDEX idx_contas_receber_vencimento (data_vencimento>? AND "
         "data_vencimento<?)"},
        {"report: receivables paid in a period, by payment method",
         "SELECT forma_pagamento, SUM(valor_total) AS total FROM contas_receber "
         "WHERE status = 'Pago' AND data_pagamento BETWEEN ? AND ? GROUP BY forma_pagamento",
         2,
         "SEARCH contas_receber USING INDEX idx_contas_receber_pago (status=? AND "
         "data_pagamento>? AND data_pagamento<?) | USE TEMP B-TREE FOR GROUP BY"},
        {"report: payables paid in a period",
         "SELECT SUM(valor_pago) FROM contas_pagar WHERE data_pagamento BETWEEN ? AND ?", 2,
         "SEARCH contas_pagar USING INDEX idx_contas_pagar_pagamento (data_pagamento>? AND "
         "data_pagamento<?)"},
    };
    FreshDatabase fresh;
    Database db = fresh.open();
    // The database has no patients or appointments, so the plans come from the schema and its
    // indexes and not from the amount of data.
    Connection conn = db.conectar(true);
    for (const auto& c : cases) {
        // EXPECT lets all the queries be checked in one run, with the name of each one that lost
        // its index.
        EXPECT_EQ(plan_of(conn, c.sql, c.params), c.plan) << c.query;
    }
}

TEST(Schema, AFileThatIsNoDatabaseEndsStartUp) {
    Sandbox box;
    const fs::path path = box.root() / "lixo.db";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the Database opens it. It needs contents: SQLite takes a file of zero
    // bytes for a new database, but not 4096 bytes without its header.
    std::ofstream(path) << std::string(4096, 'x');
    // The error leaves the constructor, so the caller gets no Database at all and the start-up
    // cannot go on with a broken file.
    EXPECT_THROW(Database(path, [] { return std::string("x"); }), DbError);
}

}  // namespace
}  // namespace tavolin
