/*
 * Runs one simulated terminal: it builds the terminal's state, its HTTP interface and its pusher,
 * starts and stops them, and carries out console lines. start() writes the preset callback
 * addresses into the device data, listens, and then starts the pusher. After that, requests reach
 * the interface through the server's handler, while run() parses a console line and turns it into
 * a push, a change of the data or a change of the interface's faults. Console commands and start()
 * go through m_device.with() to reach the data, and both tell the pusher when the heartbeat
 * settings may have changed.
 */
#include "simulator/simulator.h"

#include <QStringList>

#include "dataTool/secrets.h"

namespace simulator {

namespace {

// The initialiser is positional, so its order has to follow Pusher::Settings.
Pusher::Settings pushSettings(const Options& o)
{
    return Pusher::Settings{o.address, o.deviceKey, o.allowRemotePush, o.pollTasks};
}

// The callback address that `name` (one of addressNames()) stands for.
QString& addressSlot(Callbacks& c, const QString& name)
{
    // Runs parallel to addressNames(): the position of a name there picks the pointer here, so
    // both orders must change together. The name has to be a known one, since indexOf() gives -1
    // for others; setAddress() checks this first.
    QString* addresses[] = {&c.heartbeat, &c.identify, &c.imgReg,    &c.event,
                            &c.qrcode,    &c.task,     &c.taskResult};
    return *addresses[addressNames().indexOf(name)];
}

QString url(const QString& address, quint16 port)
{
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

} // namespace

// Members are built in the order the class declares them, so the log and device exist before the
// pusher, and all three before the interface that refers to them. The server comes last and is
// destroyed first, as its handler calls m_interface through the captured this.
Simulator::Simulator(const Options& options, Log::Sink sink, const QString& tag)
    : m_options(options), m_log(std::move(sink), tag),
      m_device(defaultData(options.password, options.sampleRecords)),
      m_pusher(m_device, m_log, pushSettings(options)), m_interface(m_device, m_log, m_pusher, options),
      m_server([this](const httpTool::ServerRequest& request, httpTool::ServerReply& reply) {
          m_interface.handle(request, reply);
      })
{
    // The screen-saver time is the one command the tool sends as a PUT.
    m_server.setHandledMethods({QStringLiteral("PUT")});
}

Simulator::~Simulator()
{
    // Stops everything while all the members still exist.
    stop();
}

bool Simulator::start()
{
    // Done before listening, so that the first request already meets the presets.
    m_device.with([&](Data& d) {
        for (const auto& [name, address] : m_options.addresses)
            addressSlot(d.callbacks, name) = address;
        // Without an interval in the options, the device keeps the one from its default data.
        if (m_options.heartbeatInterval)
            d.callbacks.heartbeatInterval = *m_options.heartbeatInterval;
    });
    // On failure the pusher has not been started yet, so nothing is pushed.
    if (!m_server.start(m_options.port, m_options.address)) {
        m_log.write(QStringLiteral("cannot listen on %1 (address not here, or the port is taken)")
                        .arg(url(m_options.address, m_options.port)));
        return false;
    }
    m_pusher.start();
    // The presets were written straight into the data, so the pusher has to be told of them, as
    // setAddress() does after a change.
    m_pusher.heartbeatChanged();
    // The password stays off the screen and out of whatever the output is kept in.
    m_log.write(QStringLiteral("terminal simulator listening on %1, password \"%2\", device key %3%4")
                    .arg(url(m_options.address, m_options.port), dataTool::kMask, m_options.deviceKey,
                         m_options.faults.any() ? QStringLiteral(", faults: ") + m_options.faults.describe()
                                                : QString()));
    return true;
}

void Simulator::stop()
{
    // The pusher stops last because the server's handler uses the interface, which in turn refers
    // to the pusher. The destructor calls this again after an explicit stop(), so all three calls
    // must bear repeating.
    m_interface.shutDown();
    m_server.stop();
    m_pusher.stop();
}

QString Simulator::help()
{
    return QStringLiteral(
        "Commands (one per line):\n"
        "  heartbeat                 push a heartbeat now\n"
        "  identify [ID|stranger]    push a recognition record (default: a registered person)\n"
        "  imgreg ID                 push a registration photo of a person\n"
        "  event TYPE [ARG]          push an event: 1 fire, 2 door contact, 3 door closed, 4 anti-tamper,\n"
        "                            100 custom (ARG: signal source), 5 recognition (ARG: person ID)\n"
        "  qrcode [TEXT]             push a QR-code scan\n"
        "  task                      ask the task address for a task, carry it out, report the result\n"
        "  set NAME URL              set a callback address (heartbeat, identify, imgreg, event,\n"
        "                            qrcode, task, taskresult); an empty URL switches it off\n"
        "  persons                   list the persons\n"
        "  status                    callback addresses, counts and faults\n"
        "  fault slow MS | status CODE | drop head|body | malformed | off\n"
        "  fault after N ...         the same, once N more requests have been answered well\n"
        "  help                      this list\n"
        "  quit                      stop the simulator");
}

void Simulator::print(const QString& text)
{
    // One log entry per line, so that each line of a longer text is written through the log
    // separately.
    for (const QString& line : text.split(u'\n'))
        m_log.write(line);
}

Simulator::Outcome Simulator::run(const QString& commandLine)
{
    // Repeated blanks vanish: "  identify   7 " gives "identify" and "7". A blank line has no
    // words and counts as done.
    const QStringList words = commandLine.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return Outcome::Done;
    // Only the command word is lowered here; arg1 keeps its case, since it may be an ID. It is
    // empty when missing.
    const QString command = words.first().toLower();
    const QString arg1 = words.value(1);
    const auto done = [](bool ok) { return ok ? Outcome::Done : Outcome::Failed; };

    if (command == u"help") {
        print(help());
        return Outcome::Done;
    }
    // Nothing is stopped here; the caller has to act on Quit.
    if (command == u"quit" || command == u"exit")
        return Outcome::Quit;
    if (command == u"heartbeat")
        return done(m_pusher.heartbeat());
    if (command == u"identify")
        return done(m_pusher.identify(arg1));
    if (command == u"imgreg") {
        if (arg1.isEmpty()) {
            print(QStringLiteral("imgreg needs a person ID"));
            return Outcome::Failed;
        }
        return done(m_pusher.imgReg(arg1));
    }
    if (command == u"event") {
        bool ok = false;
        // Text such as "5x" is refused here, while a number outside the list goes on to the
        // pusher, whose result decides.
        const int type = arg1.toInt(&ok);
        if (!ok) {
            print(QStringLiteral("event needs a type: 1, 2, 3, 4, 5 or 100"));
            return Outcome::Failed;
        }
        return done(m_pusher.event(type, words.value(2)));
    }
    // The words are joined again with single blanks, so a run of blanks in the text shrinks to
    // one.
    if (command == u"qrcode")
        return done(m_pusher.qrcode(words.mid(1).join(u' ')));
    if (command == u"task")
        return done(m_pusher.task());
    // A missing URL becomes an empty one, which switches the address off.
    if (command == u"set")
        return setAddress(arg1.toLower(), words.value(2));
    if (command == u"persons") {
        // The lines are collected inside with() and printed after it returns, so the log's sink is
        // not called from within it.
        const QStringList lines = m_device.with([](Data& d) {
            QStringList out;
            for (const Person& p : d.persons)
                out << QStringLiteral("  %1 %2 card %3, %4 faces")
                           .arg(p.id, p.name, p.idcardNum.isEmpty() ? QStringLiteral("-") : p.idcardNum)
                           .arg(p.faces.size());
            return out;
        });
        print(QStringLiteral("%1 persons").arg(lines.size()) +
              (lines.isEmpty() ? QString() : u'\n' + lines.join(u'\n')));
        return Outcome::Done;
    }
    if (command == u"status") {
        const QString text = m_device.with([](Data& d) {
            const Callbacks& c = d.callbacks;
            // Each arg() call fills the lowest markers left: %1, then %2, then eight strings for
            // %3 to %10, then the three counts. A new field has to fit this order.
            return QStringLiteral(
                       "heartbeat %1 every %2 s\nidentify %3 (photo %4)\nimgreg %5 (photo %6)\n"
                       "event %7\nqrcode %8\ntask %9\ntaskresult %10\n%11 persons, %12 faces, %13 records")
                .arg(c.heartbeat)
                .arg(c.heartbeatInterval)
                .arg(c.identify, c.identifyBase64 ? QStringLiteral("on") : QStringLiteral("off"), c.imgReg,
                     c.imgRegBase64 ? QStringLiteral("on") : QStringLiteral("off"), c.event, c.qrcode, c.task,
                     c.taskResult)
                .arg(d.persons.size())
                .arg(d.faceCount())
                .arg(d.records.size());
        });
        print(text + QStringLiteral("\nfaults: ") + m_interface.faults().describe());
        return Outcome::Done;
    }
    if (command == u"fault")
        return fault(words.mid(1));
    print(QStringLiteral("unknown command \"%1\"; type help").arg(words.first()));
    return Outcome::Failed;
}

Simulator::Outcome Simulator::setAddress(const QString& name, const QString& address)
{
    // Must come before addressSlot(), which cannot cope with an unknown name.
    if (!addressNames().contains(name)) {
        print(
            QStringLiteral("set NAME URL: NAME is one of %1").arg(addressNames().join(QStringLiteral(", "))));
        return Outcome::Failed;
    }
    m_device.with([&](Data& d) { addressSlot(d.callbacks, name) = address; });
    if (name == u"heartbeat")
        m_pusher.heartbeatChanged();
    print(QStringLiteral("%1 address: %2").arg(name, address.isEmpty() ? QStringLiteral("off") : address));
    return Outcome::Done;
}

Simulator::Outcome Simulator::fault(const QStringList& words)
{
    // Works on a copy of the current faults, so kinds add up: "slow 200" and then "status 500"
    // leaves both set. The copy is handed back only when the words were valid.
    Faults f = m_interface.faults();
    // "after N" first: the fault that follows starts N requests from now.
    if (words.value(0) == u"after") {
        bool counted = false;
        const int n = words.value(1).toInt(&counted);
        if (!counted || n < 0 || words.size() < 3) {
            print(QStringLiteral("fault after N slow MS | status CODE | drop head|body | malformed"));
            return Outcome::Failed;
        }
        // For "after 3 status 500" the inner call installs "status 500" with a count of 0, and the
        // count of 3 is then put on the result. It has to follow, because the inner call resets
        // the count.
        const Outcome outcome = fault(words.mid(2));
        if (outcome == Outcome::Done) {
            f = m_interface.faults();
            f.afterRequests = n;
            m_interface.setFaults(f);
            print(QStringLiteral("faults: ") + f.describe());
        }
        return outcome;
    }
    // A fault given without "after" drops a count left by an earlier command.
    f.afterRequests = 0;
    const QString kind = words.value(0);
    bool ok = true;
    if (kind == u"off") {
        f = Faults{};
    } else if (kind == u"slow") {
        f.slowMs = words.value(1).toInt(&ok);
        ok = ok && f.slowMs >= 0;
    } else if (kind == u"status") {
        f.status = words.value(1).toInt(&ok);
        // 0 is accepted beside 100 to 599; 99 and 600 are refused.
        ok = ok && (f.status == 0 || (f.status >= 100 && f.status <= 599));
    } else if (kind == u"drop") {
        const QString where = words.value(1);
        ok = where == u"head" || where == u"body";
        f.drop = where == u"head" ? Faults::Drop::Head : where == u"body" ? Faults::Drop::Body : f.drop;
    } else if (kind == u"malformed") {
        f.malformed = true;
    } else {
        ok = false;
    }
    if (!ok) {
        print(QStringLiteral("fault slow MS | status CODE | drop head|body | malformed | off"));
        return Outcome::Failed;
    }
    m_interface.setFaults(f);
    print(QStringLiteral("faults: ") + f.describe());
    return Outcome::Done;
}

} // namespace simulator
