// init_db: the clinic database's tables, start-up migrations and seeds.

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core/db/database.h"
#include "core/db/entry_ids.h"
#include "core/system/password.h"

namespace tavolin {

namespace {

constexpr const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS usuarios (id INTEGER PRIMARY KEY, username TEXT UNIQUE, "
    "password_hash TEXT, role TEXT, permissoes TEXT)",

    "CREATE TABLE IF NOT EXISTS configuracoes (id INTEGER PRIMARY KEY, nome_clinica TEXT, "
    "endereco TEXT, telefone TEXT, cnpj TEXT, mensagem_tv TEXT, tipo_sistema TEXT DEFAULT "
    "'MEDICO', evolution_url TEXT, evolution_apikey TEXT, evolution_instance TEXT)",

    "CREATE TABLE IF NOT EXISTS pacientes (id INTEGER PRIMARY KEY, nome TEXT, cpf TEXT, rg TEXT, "
    "data_nascimento DATE, sexo TEXT, telefone_principal TEXT, telefone_secundario TEXT, "
    "email TEXT, endereco TEXT, convenio_id INTEGER, observacoes_medicas TEXT, "
    "medicamentos_em_uso TEXT, responsavel TEXT, foto TEXT, ativo INTEGER DEFAULT 1, "
    "alergias TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS profissionais (id INTEGER PRIMARY KEY, nome TEXT, crm TEXT, "
    "cpf TEXT, data_nascimento DATE, especialidade_id INTEGER, email TEXT, telefone TEXT, "
    "endereco TEXT, dados_bancarios TEXT, cor_agenda TEXT, comissao REAL, bio TEXT, "
    "disponibilidade TEXT, ativo INTEGER DEFAULT 1, valor_padrao REAL DEFAULT 0, "
    "assinatura_path TEXT, foto TEXT)",

    "CREATE TABLE IF NOT EXISTS agendamentos (id INTEGER PRIMARY KEY, paciente_id INTEGER, "
    "profissional_id INTEGER, data_hora_inicio DATETIME, duracao_minutos INTEGER, "
    "data_hora_fim DATETIME, status TEXT, tipo TEXT, motivo_cancelamento TEXT, "
    "usuario_cancelou TEXT, observacoes TEXT, sala_id INTEGER, retorno_de_id INTEGER, "
    "valor REAL DEFAULT 0, financeiro_gerado INTEGER DEFAULT 0, data_chamada DATETIME, "
    "is_tele INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS prontuarios (id INTEGER PRIMARY KEY, paciente_id INTEGER, "
    "profissional_id INTEGER, data_atendimento DATETIME, evolucao_clinica TEXT, "
    "diagnostico TEXT, prescricao TEXT, exames_solicitados TEXT, anexos TEXT, peso REAL, "
    "altura REAL, pressao TEXT, temp REAL, saturacao INTEGER, queixa_principal TEXT, "
    "subjetivo TEXT, objetivo TEXT, avaliacao TEXT, plano TEXT, conduta TEXT, retorno TEXT, "
    "retificacao TEXT, mapa_corporal TEXT)",

    "CREATE TABLE IF NOT EXISTS contas_receber (id INTEGER PRIMARY KEY, paciente_id INTEGER, "
    "descricao TEXT, valor_total REAL, valor_pago REAL DEFAULT 0, parcelas INTEGER DEFAULT 1, "
    "parcela_atual INTEGER DEFAULT 1, status TEXT DEFAULT 'Pendente', data_vencimento DATE, "
    "data_pagamento DATE, forma_pagamento TEXT, categoria TEXT, centro_custo TEXT, "
    "observacoes TEXT, comprovante TEXT)",

    "CREATE TABLE IF NOT EXISTS contas_pagar (id INTEGER PRIMARY KEY, fornecedor TEXT, "
    "descricao TEXT, valor_total REAL, valor_pago REAL DEFAULT 0, parcelas INTEGER DEFAULT 1, "
    "parcela_atual INTEGER DEFAULT 1, status TEXT DEFAULT 'Pendente', data_vencimento DATE, "
    "data_pagamento DATE, forma_pagamento TEXT, categoria TEXT, centro_custo TEXT, "
    "observacoes TEXT, comprovante TEXT)",

    "CREATE TABLE IF NOT EXISTS caixa (id INTEGER PRIMARY KEY, data_hora DATETIME DEFAULT "
    "CURRENT_TIMESTAMP, tipo TEXT, valor REAL, descricao TEXT, usuario TEXT, "
    "referencia_id INTEGER)",

    "CREATE TABLE IF NOT EXISTS convenios (id INTEGER PRIMARY KEY, nome TEXT, registro_ans TEXT, "
    "cnpj TEXT, prazo_pagamento INTEGER, telefone TEXT, email TEXT, site TEXT, "
    "tabela_precos TEXT, arquivo_tabela TEXT)",
};

constexpr const char* kNameTables[] = {"especialidades", "salas", "procedimentos",
                                       "modelos_documentos"};

constexpr const char* kLaterTables[] = {
    "CREATE TABLE IF NOT EXISTS procedimento_precos (id INTEGER PRIMARY KEY, "
    "procedimento_id INTEGER, convenio_id INTEGER, valor REAL)",

    "CREATE TABLE IF NOT EXISTS odonto_tratamentos (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "paciente_id INTEGER, dente_codigo INTEGER, face TEXT, procedimento TEXT, valor REAL, "
    "status TEXT, data_registro DATETIME DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE IF NOT EXISTS odonto_anamnese (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "paciente_id INTEGER, sangramento_gengiva BOOLEAN, sensibilidade BOOLEAN, "
    "alergia_anestesia BOOLEAN, uso_protese BOOLEAN, observacoes TEXT)",

    // Sessions ended by a logout, each until the second after which its cookie is void.
    kCreateEndedSessions,

    kEntryIdMarkTable,
};

struct MigratedColumn {
    const char* name;
    const char* definition;
};

struct Migration {
    const char* table;
    std::vector<MigratedColumn> columns;
};

const Migration kMigrations[] = {
    {"modelos_documentos", {{"tipo", "TEXT"}, {"conteudo", "TEXT"}}},
    {"procedimentos",
     {{"tempo_padrao", "INTEGER DEFAULT 30"},
      {"valor_padrao", "REAL DEFAULT 0"},
      {"repasse", "REAL DEFAULT 0"},
      {"codigo_tuss", "TEXT"}}},
};

// Indexes for the queries that grow with the clinic's history: the day, week and month
// selections, the overlap check, the per-patient lists and the first patients by name.
// Date columns are compared as text by the queries; an index on the bare column keeps the
// column's own affinity and collation, so those comparisons can use it. DATE() and strftime() selections need the
// same expression in an index. The overlap check's index also holds the columns that
// check reads, so the planner prefers it over the index on the start time; the day
// indexes hold the status, so the calendar's day counts never read the table. Paid
// receivables of a period are found by status and payment day together: with the status
// index alone the planner reads every paid receivable of the history.
constexpr const char* kIndexes[] = {
    "idx_agendamentos_inicio ON agendamentos (data_hora_inicio)",
    "idx_agendamentos_fim ON agendamentos (data_hora_fim)",
    "idx_agendamentos_dia ON agendamentos (DATE(data_hora_inicio), status)",
    "idx_agendamentos_prof_inicio ON agendamentos (profissional_id, data_hora_inicio)",
    "idx_agendamentos_prof_dia ON agendamentos "
    "(profissional_id, DATE(data_hora_inicio), status)",
    "idx_agendamentos_prof_fim ON agendamentos "
    "(profissional_id, data_hora_fim, data_hora_inicio, status)",
    "idx_agendamentos_paciente ON agendamentos (paciente_id)",
    "idx_prontuarios_paciente ON prontuarios (paciente_id, data_atendimento)",
    "idx_pacientes_nome ON pacientes (nome)",
    "idx_contas_receber_vencimento ON contas_receber (data_vencimento)",
    "idx_contas_receber_mes ON contas_receber "
    "(strftime('%Y', data_vencimento), strftime('%m', data_vencimento))",
    "idx_contas_receber_status ON contas_receber (status, data_vencimento)",
    "idx_contas_receber_pagamento ON contas_receber (data_pagamento)",
    "idx_contas_receber_paciente ON contas_receber (paciente_id)",
    "idx_contas_receber_pago ON contas_receber (status, data_pagamento)",
    "idx_contas_pagar_vencimento ON contas_pagar (data_vencimento)",
    "idx_contas_pagar_mes ON contas_pagar "
    "(strftime('%Y', data_vencimento), strftime('%m', data_vencimento))",
    "idx_contas_pagar_status ON contas_pagar (status, data_vencimento)",
    "idx_contas_pagar_pagamento ON contas_pagar (data_pagamento)",
    "idx_caixa_data_hora ON caixa (data_hora)",
    "idx_caixa_mes ON caixa (strftime('%Y', data_hora), strftime('%m', data_hora))",
};

// Adds each migrated column the table lacks, so a half-migrated database is completed.
// A failing ALTER (a locked or damaged file) ends its group silently: start-up goes on
// without the rest of that group.
void migrate(Connection& conn, const Migration& migration) {
    try {
        const auto present = table_columns(conn, migration.table);
        for (const auto& column : migration.columns) {
            if (std::find(present.begin(), present.end(), column.name) != present.end()) continue;
            conn.execute(std::string("ALTER TABLE ") + migration.table + " ADD COLUMN " +
                         column.name + " " + column.definition);
        }
    } catch (const DbError&) {
    }
}

}  // namespace

void Database::init_db() {
    Connection conn = conectar(false);
    try {
        for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous = NORMAL;",
                                   "PRAGMA temp_store = MEMORY;", "PRAGMA busy_timeout = 60000;"}) {
            conn.execute(pragma);
        }
    } catch (const DbError& error) {
        std::cout << "Aviso: Não foi possível ativar otimizações SQLite: " << error.what()
                  << std::endl;
    }
    for (const char* sql : kTables) conn.execute(sql);
    for (const char* table : kNameTables) {
        conn.execute(std::string("CREATE TABLE IF NOT EXISTS ") + table +
                     " (id INTEGER PRIMARY KEY, nome TEXT)");
    }
    for (const char* sql : kLaterTables) conn.execute(sql);
    for (const auto& migration : kMigrations) migrate(conn, migration);
    // Ids given before the mark existed (or by another program) count as given.
    keep_entry_ids_given(conn, entry_ids_given(conn));
    // Indexes only speed queries up: one that cannot be made (a stored date the expression
    // refuses, such as the text 'now') leaves that query slower, never the program stopped.
    for (const char* index : kIndexes) {
        try {
            conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + index);
        } catch (const DbError& error) {
            std::cout << "Aviso: índice não criado (" << index << "): " << error.what()
                      << std::endl;
        }
    }

    // With id 1 taken the insert would be ignored: skip the costly hash (and the generated
    // password) that it would never store.
    if (!conn.fetch_one("SELECT id FROM usuarios WHERE username='admin'") &&
        !conn.fetch_one("SELECT id FROM usuarios WHERE id=1")) {
        const std::string hash = generate_password_hash(admin_password_());
        conn.execute(
            "INSERT OR IGNORE INTO usuarios (id, username, password_hash, role, permissoes) "
            "VALUES (1, 'admin', ?, 'admin', '[]')",
            {Json(hash)});
    }
    if (!conn.fetch_one("SELECT id FROM configuracoes WHERE id=1")) {
        conn.execute(
            "INSERT INTO configuracoes (id, nome_clinica, endereco, telefone) VALUES "
            "(1, 'Minha Clínica', 'Rua Exemplo, 123', '(11) 9999-9999')");
    }
    conn.commit();
    conn.close();
}

}  // namespace tavolin
