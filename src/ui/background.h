#pragma once
// Work that may wait on the network (a connection test) runs on a thread of its own, so
// the main thread keeps serving the notices every terminal exchange waits for.

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace zldr::ui {

// Runs work on a new thread and hands its result to done on receiver's thread. When the
// receiver is gone by then, the result is dropped.
template <class Result>
void RunInBackground(QObject* receiver, std::function<Result()> work,
                     std::function<void(const Result&)> done) {
    auto result = std::make_shared<Result>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    QObject::connect(thread, &QThread::finished, receiver,
                     [done = std::move(done), result] { done(*result); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace zldr::ui
