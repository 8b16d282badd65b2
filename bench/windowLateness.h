#pragma once

// How late the window's event loop runs: a 10 ms timer on the window thread, and by how much
// each tick comes after its time. Shared by the benchmarks that drive the window.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

class WindowLateness {
public:
    static constexpr int kInterval = 10; // ms

    WindowLateness()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(kInterval);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_samples.push_back(std::max(0.0, double(m_since.nsecsElapsed()) / 1e6 - kInterval));
            m_since.restart();
        });
    }
    WindowLateness(const WindowLateness&) = delete;
    WindowLateness& operator=(const WindowLateness&) = delete;

    // Window thread: the ticks run while the event loop turns, until stop().
    void start()
    {
        m_since.start();
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    void clear() { m_samples.clear(); }

    // Milliseconds each tick came late, in order.
    const std::vector<double>& samples() const { return m_samples; }
    double percentile(double p) const { return percentileOf(m_samples, p); }
    double worst() const
    {
        return m_samples.empty() ? 0 : *std::max_element(m_samples.begin(), m_samples.end());
    }

    static double percentileOf(std::vector<double> samples, double p)
    {
        if (samples.empty())
            return 0;
        std::sort(samples.begin(), samples.end());
        return samples[std::min(samples.size() - 1, std::size_t(p * double(samples.size())))];
    }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    std::vector<double> m_samples;
};

} // namespace bench
