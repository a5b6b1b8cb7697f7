#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

#include "pemro/commandtree/sequencer.h"

class QTimer;

namespace pemro {

// The sequencer's timer on the GUI thread: a precise one-shot QTimer whose expiry runs the step there.
class QtSequenceTimer final : public QObject, public ISequenceTimer {
    Q_OBJECT
public:
    // fired(generation) runs on the GUI thread when the armed time has passed.
    explicit QtSequenceTimer(std::function<void(std::uint64_t)> fired, QObject* parent = nullptr);
    ~QtSequenceTimer() override;

    void Arm(int milliseconds, std::uint64_t generation) override;
    void Cancel() override;

private:
    std::function<void(std::uint64_t)> fired_;
    QTimer* timer_;
    std::uint64_t generation_ = 0;
};

} // namespace pemro
