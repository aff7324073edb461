/*
 * Builds the description of a schema group step by step; nothing is executed here. Each
 * GroupBuilder method changes the one group held in g_ and returns the builder, so calls can be
 * chained. Steps are appended in call order through add(), while the probe, gate and finish units
 * are single and a later call replaces an earlier one. completionCount() then works out from the
 * steps how many completions the group expects, unless a number was set.
 */
#include "schema/group.h"

namespace zldr::schema {

int Group::completionCount() const {
    // A number set explicitly wins, even 0. Otherwise two counted steps plus an uncounted one
    // holding a single Count action give 3; a counted step with a Count action inside adds 2.
    if (completion) return *completion;
    int n = 0;
    for (const Step& s : steps) {
        if (s.counted) ++n;
        for (const Action& a : s.unit)
            if (a.kind == Action::Kind::Count) ++n;
    }
    return n;
}

GroupBuilder::GroupBuilder(GroupKind kind, QString id, QString title) {
    g_.kind = kind;
    g_.id = std::move(id);
    // A later completion() call replaces this preset.
    g_.title = std::move(title);
    // A table group is done once its table was created, whatever became of the rest.
    if (kind == GroupKind::Table) g_.completion = 1;
}

// The single text is wrapped by openClose, unlike the step methods below, which put their text
// into the unit directly.
GroupBuilder& GroupBuilder::probe(QString step, Sql sql) { return probe(std::move(step), Unit{openClose(std::move(sql))}); }

GroupBuilder& GroupBuilder::probe(QString step, Unit unit) {
    g_.probeStep = std::move(step);
    g_.probe = std::move(unit);
    return *this;
}

GroupBuilder& GroupBuilder::keepTransactionAfterProbe() {
    g_.rollbackAfterProbe = false;
    return *this;
}

GroupBuilder& GroupBuilder::onProbeError(OnProbeError policy) {
    g_.onProbeError = policy;
    return *this;
}

GroupBuilder& GroupBuilder::gate(QString step, Unit unit, QString rollbackStep) {
    g_.gateStep = std::move(step);
    g_.gate = std::move(unit);
    g_.gateRollbackStep = std::move(rollbackStep);
    return *this;
}

GroupBuilder& GroupBuilder::gateErrorSetsDone() {
    g_.gateErrorSetsDone = true;
    return *this;
}

// All step methods end here; they differ only in the role and in whether the step is counted.
GroupBuilder& GroupBuilder::add(QString name, Unit unit, bool counted, Step::Role role) {
    Step s;
    s.name = std::move(name);
    s.unit = std::move(unit);
    s.counted = counted;
    s.role = role;
    g_.steps.push_back(std::move(s));
    return *this;
}

// Only create and step are counted. Drops, follow-ups and uncounted steps leave the computed
// completion count alone unless their units hold Count actions.
GroupBuilder& GroupBuilder::drop(QString step, Sql sql) { return add(std::move(step), {std::move(sql)}, false, Step::Role::Drop); }
GroupBuilder& GroupBuilder::create(QString step, Sql sql) { return create(std::move(step), Unit{std::move(sql)}); }
GroupBuilder& GroupBuilder::create(QString step, Unit unit) { return add(std::move(step), std::move(unit), true, Step::Role::Create); }
GroupBuilder& GroupBuilder::followUp(QString step, Sql sql) { return followUp(std::move(step), Unit{std::move(sql)}); }
GroupBuilder& GroupBuilder::followUp(QString step, Unit unit) { return add(std::move(step), std::move(unit), false, Step::Role::FollowUp); }
// The parameter hides the method of the same name, so the call needs this->.
GroupBuilder& GroupBuilder::step(QString step, Sql sql) { return this->step(std::move(step), Unit{std::move(sql)}); }
GroupBuilder& GroupBuilder::step(QString step, Unit unit) { return add(std::move(step), std::move(unit), true, Step::Role::Plain); }
GroupBuilder& GroupBuilder::uncounted(QString step, Sql sql) { return uncounted(std::move(step), Unit{std::move(sql)}); }
GroupBuilder& GroupBuilder::uncounted(QString step, Unit unit) { return add(std::move(step), std::move(unit), false, Step::Role::Plain); }

GroupBuilder& GroupBuilder::rollbackOnFailure(QString step) {
    // Applies to the step added last, so it must directly follow that step in the chain. Before
    // the first step it does nothing.
    if (!g_.steps.empty()) g_.steps.back().rollbackOnFailure = std::move(step);
    return *this;
}

GroupBuilder& GroupBuilder::finish(QString step, Unit unit) {
    g_.finishStep = std::move(step);
    g_.finish = std::move(unit);
    return *this;
}

GroupBuilder& GroupBuilder::completion(int count) {
    g_.completion = count;
    return *this;
}

GroupBuilder& GroupBuilder::doneAfterAttempt() {
    g_.doneAfterAttempt = true;
    return *this;
}

GroupBuilder& GroupBuilder::selfClearing() {
    g_.selfClearing = true;
    return *this;
}

GroupBuilder& GroupBuilder::sqlServerOnly() {
    // Independent of sqliteOnly(): setting one flag does not clear the other.
    g_.sqlServerOnly = true;
    return *this;
}

GroupBuilder& GroupBuilder::sqliteOnly() {
    g_.sqliteOnly = true;
    return *this;
}

GroupBuilder& GroupBuilder::failure(QString step, QString outer) {
    g_.failureStep = std::move(step);
    g_.outerFailureStep = std::move(outer);
    return *this;
}

GroupBuilder& GroupBuilder::custom(std::function<void(GroupContext&)> fn) {
    // The function is only stored here, so whatever it captures must stay valid until the group is
    // run.
    g_.custom = std::move(fn);
    return *this;
}

}  // namespace zldr::schema
