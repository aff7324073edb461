#pragma once
// A statement executor that plays a SQL Server database for the schema schedule: it keeps
// tables, columns (with their declared types), constraints, indexes and triggers, and
// answers the schedule's statements the way SQL Server would, from a few patterns:
// create/drop/alter of tables, constraints and indexes, probes and trial inserts that
// name missing tables or columns or values too wide, and the catalog look-ups of the
// link and widening groups. Anything it does not recognise fails loudly, so a test sees
// a statement the simulation does not cover. Transactions are only flags: nothing is
// undone by a rollback (the schedule's trials write nothing that is kept).

#include "schema/executor.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace zldr::test {

struct SimulatedDatabase {
    struct Column {
        QString name;
        QString type;  // normalised: "varchar(36)", "int", "decimal(15,3)"
    };
    struct Table {
        QString name;
        std::vector<Column> columns;
        bool hasPrimaryKey = false;
        QSet<QString> indexes;  // upper-case names
        qint64 rows = 0;

        const Column* column(const QString& name) const;
    };

    QMap<QString, Table> tables;   // by upper-case name
    QMap<QString, QString> objects;  // constraint name (upper) -> kind: "PK", "UQ", "F", "D", "TR", "IX"
    QMap<QString, QString> owner;    // constraint name (upper) -> table (upper)
    QStringList created;             // tables in the order they were created
    QSet<QString> settingRows;       // IDN values of SETTING rows
    QString iface;                   // what "SELECT iface FROM dbo.SETTING" answers (null when empty)

    // A table of the accounting side: columns as "NAME type" texts.
    void addTable(const QString& name, const QStringList& columns, const QStringList& constraints = {});
    bool hasColumn(const QString& table, const QString& column) const;
    QString typeOf(const QString& table, const QString& column) const;
};

class SimulatedCatalog : public schema::StatementExecutor {
public:
    explicit SimulatedCatalog(std::shared_ptr<SimulatedDatabase> db) : db_(std::move(db)) {}

    // Every statement text handed over (execute, probe, look-up), in order.
    QStringList texts;

    db::Engine engine() const override { return db::Engine::Mssql; }
    void open() override { connected_ = true; }
    void close() override {
        connected_ = false;
        inTransaction_ = false;
    }
    bool isConnected() const override { return connected_; }

    void execute(const QString& sql) override;
    void probe(const QString& sql) override;
    schema::LookupRows lookup(const QString& sql) override;

    bool inTransaction() const override { return inTransaction_; }
    void begin() override;
    void commit() override;
    void rollback() override;

    bool tableExists(const QString& table) override;
    bool columnExists(const QString& table, const QString& column) override;
    qint64 rowCount(const QString& table) override;
    void copyTable(const QString& from, const QString& to) override;
    void ping() override { markAnswered(); }

    SimulatedDatabase& database() { return *db_; }

private:
    void statement(const QString& sql);
    void select(const QString& sql);
    void createTable(const QString& sql);
    void alterTable(const QString& sql);
    void addConstraint(const QString& table, const QString& definition);
    void addColumn(const QString& table, const QString& definition);
    void insert(const QString& sql);
    SimulatedDatabase::Table& existing(const QString& table, const QString& message);

    std::shared_ptr<SimulatedDatabase> db_;
    bool connected_ = false;
    bool inTransaction_ = false;
};

}  // namespace zldr::test
