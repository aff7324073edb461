#pragma once
// The lines a terminal uploads when it completes a document or sends it back for rework:
// document lines, serial numbers, pack states, pack lines and, for orders, payments.

#include "db/sql.h"
#include "handlers/weight_barcode.h"

#include <memory>
#include <vector>

namespace zldr {

class ExchangeContext;
struct StatusLine;

class CompletionUpload {
public:
    // Direct: each line is written as it arrives, inside the transaction that holds the
    // header. Staged: lines are checked and kept; apply() writes them later in one go.
    enum class Mode { Direct, Staged };

    CompletionUpload(ExchangeContext& ctx, const StatusLine& status, std::vector<TSetSace> layouts, Mode mode);
    ~CompletionUpload();
    CompletionUpload(const CompletionUpload&) = delete;
    CompletionUpload& operator=(const CompletionUpload&) = delete;

    // Reads every section the status line announces, acknowledging each line to a terminal
    // that asked with its device id. An abort line drops everything of the completion; the
    // sections after it are still read, and nothing of them is stored. Failures propagate.
    void read();
    bool aborted() const;
    // Staged: writes the lines kept, in the order they came, in the caller's transaction.
    void apply();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

db::StatementList CompletionUploadStatements();

}  // namespace zldr
