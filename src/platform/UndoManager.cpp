/*
 * Keeps a document's undo history as steps on a QUndoStack, each step holding lists of functions
 * that reverse its changes. registerUndo() sends each function to one place, chosen by the
 * manager's state: when idle, into the open step, pushing a new one if none is open; while a step
 * is undone or redone, into that running step's opposite list. An open step is closed by the
 * outermost endUndoGrouping(), by a zero-delay timer when event grouping opened it, at once when
 * no group applies, or before any undo or redo. m_openStep and m_runningStep point into steps the
 * stack owns, so each step clears them when it is destroyed.
 */
#include "platform/UndoManager.h"

#include <QAction>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <utility>

// One step of the history. While it is "done" (below the stack's index) its undo functions are the ones to
// run; while it is "undone" its redo functions are. Running one list collects the other afresh through
// the partners' registrations.
class UndoStep : public QUndoCommand
{
public:
    // The manager must outlive the step: the step's destructor and run() reach into the manager's
    // members.
    explicit UndoStep(UndoManager *manager) : m_manager(manager) {}
    // The stack deletes steps on clear(), on a push that drops redo history, and when a step is
    // obsolete after an undo or redo, so the manager must not keep a pointer to this step past
    // that point.
    ~UndoStep() override
    {
        if (m_manager->m_openStep == this)
            m_manager->m_openStep = nullptr;
        if (m_manager->m_runningStep == this)
            m_manager->m_runningStep = nullptr;
    }

    void undo() override { run(UndoManager::State::Undoing); }
    void redo() override
    {
        // QUndoStack::push() calls redo(); the change was already made when the step was registered.
        if (m_pushed) {
            m_pushed = false;
            return;
        }
        run(UndoManager::State::Redoing);
    }

    void setName(const QString &name)
    {
        m_name = name;
        setText(name);
    }
    QString name() const { return m_name; }

    // Each list is filled while the step is in the opposite state: undoActions while the step is
    // open or being redone, redoActions while it is being undone.
    QList<std::function<void()>> undoActions;
    QList<std::function<void()>> redoActions;
    // A name set during a run waits here until every action has run; see run().
    QString pendingName;
    bool pendingNameSet = false;

private:
    // Runs the list for `state` newest first, while registerUndo() collects the reverse list anew
    // into this same step.
    void run(UndoManager::State state)
    {
        UndoManager *mgr = m_manager;
        // When the stack is driven directly through undoStack(), this step may still be the open
        // one; it is closed so that later registrations start a new step instead of joining a step
        // that is being undone.
        if (mgr->m_openStep == this)
            mgr->closeOpenStep();
        if (mgr->m_state != UndoManager::State::Idle)
            return; // an undo or redo inside another is not possible

        const bool undoing = state == UndoManager::State::Undoing;
        // The list to run is moved out and both lists start empty, so the opposite list ends up
        // holding only what these actions register.
        QList<std::function<void()>> actions = std::move(undoing ? undoActions : redoActions);
        undoActions.clear();
        redoActions.clear();
        pendingName.clear();
        pendingNameSet = false;

        // registerUndo() and setActionName() read these two fields to send what the actions
        // register to this step.
        mgr->m_state = state;
        mgr->m_runningStep = this;
        // Done in a destructor so that the manager goes back to Idle, with no running step, even
        // if an action throws.
        struct Restore {
            UndoManager *mgr;
            ~Restore()
            {
                mgr->m_state = UndoManager::State::Idle;
                mgr->m_runningStep = nullptr;
            }
        } restore{mgr};
        // Newest first: registrations A then B are run as B then A. Empty functions are skipped.
        for (auto it = actions.crbegin(); it != actions.crend(); ++it) {
            if (*it)
                (*it)();
        }

        // Only a name set during this run replaces the old one, so a step whose actions name
        // nothing keeps the name shown in the menu.
        if (pendingNameSet)
            setName(pendingName);
        // Nothing registered: there is nothing to go back to, and the stack drops the step.
        const auto &collected = undoing ? redoActions : undoActions;
        if (collected.isEmpty())
            setObsolete(true);
    }

    UndoManager *m_manager;
    QString m_name;
    // True from construction until the single redo() that QUndoStack::push() makes, which must not
    // repeat a change already made.
    bool m_pushed = true;
};

// Keeps menus in step with undos and redos made on the stack directly as well.
UndoManager::UndoManager(QObject *parent) : QObject(parent), m_stack(new QUndoStack(this))
{
    connect(m_stack, &QUndoStack::indexChanged, this, &UndoManager::stateChanged);
}

UndoManager::~UndoManager()
{
    // The stack (a child) deletes the steps; they must not reach back into a half-destroyed manager.
    m_openStep = nullptr;
    m_runningStep = nullptr;
    // Deleted here, while the manager's members still exist. QObject would delete its children
    // only later, in its own destructor, and each step's destructor reads m_openStep and
    // m_runningStep.
    delete m_stack;
    m_stack = nullptr;
}

void UndoManager::registerUndo(std::function<void()> partner)
{
    // During a run the partner goes to the running step's opposite list and never opens a step, so
    // the redo history is kept.
    switch (m_state) {
    case State::Undoing:
        if (m_runningStep)
            m_runningStep->redoActions.append(std::move(partner));
        return;
    case State::Redoing:
        if (m_runningStep)
            m_runningStep->undoActions.append(std::move(partner));
        return;
    case State::Idle:
        break;
    }

    // The push makes QUndoStack drop every step above its index and call redo() once, which the
    // new step ignores.
    if (!m_openStep) {
        auto *step = new UndoStep(this);
        m_openStep = step;
        m_stack->push(step); // drops the redo history
        // With event grouping on and no explicit group open, the step stays open until the
        // scheduled close runs in a later turn of the event loop.
        if (m_groupingLevel == 0 && m_groupsByEvent) {
            m_eventGroupOpen = true;
            scheduleEventClose();
        }
    }
    m_openStep->undoActions.append(std::move(partner));
    // With groupsByEvent() off and no group open, each registration becomes a closed step of its
    // own; otherwise the step stays open and only menus are told.
    if (m_groupingLevel == 0 && !m_eventGroupOpen)
        closeOpenStep();
    else
        emit stateChanged();
}

void UndoManager::setActionName(const QString &actionName)
{
    if (m_state != State::Idle) {
        if (m_runningStep) {
            m_runningStep->pendingName = actionName;
            m_runningStep->pendingNameSet = true;
        }
        return;
    }
    // When idle, the name goes to the open step or, if none is open, to the most recently done
    // step, the one just below the stack's index.
    UndoStep *step = m_openStep;
    if (!step && m_stack->index() > 0)
        step = dynamic_cast<UndoStep *>(const_cast<QUndoCommand *>(m_stack->command(m_stack->index() - 1)));
    if (step) {
        step->setName(actionName);
        emit stateChanged();
    }
}

void UndoManager::beginUndoGrouping()
{
    ++m_groupingLevel;
}

void UndoManager::endUndoGrouping()
{
    if (m_groupingLevel == 0) {
        qWarning("UndoManager::endUndoGrouping without beginUndoGrouping");
        return;
    }
    if (--m_groupingLevel > 0)
        return;
    // An explicit group inside a turn's own group ends with that turn.
    if (m_eventGroupOpen && m_eventCloseScheduled)
        return;
    closeOpenStep();
}

int UndoManager::groupingLevel() const
{
    return m_groupingLevel;
}

bool UndoManager::groupsByEvent() const
{
    return m_groupsByEvent;
}

void UndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_groupsByEvent = groupsByEvent;
}

// At most one close is queued at a time; the flag is cleared when it runs.
void UndoManager::scheduleEventClose()
{
    if (m_eventCloseScheduled)
        return;
    m_eventCloseScheduled = true;
    // A zero-delay timer fires once control returns to the event loop. If an explicit group is
    // still open then, the close is left to its endUndoGrouping().
    QTimer::singleShot(0, this, [this] {
        m_eventCloseScheduled = false;
        if (m_eventGroupOpen && m_groupingLevel == 0)
            closeOpenStep();
    });
}

void UndoManager::closeOpenStep()
{
    // Cleared even when no step is open, so that the next registration decides anew whether event
    // grouping applies.
    m_eventGroupOpen = false;
    if (!m_openStep)
        return;
    m_openStep = nullptr;
    emit didCloseUndoGroup();
    emit stateChanged();
}

bool UndoManager::canUndo() const
{
    // False during a run, so no menu can start an undo or redo inside another one.
    return m_state == State::Idle && m_stack->canUndo();
}

bool UndoManager::canRedo() const
{
    return m_state == State::Idle && m_stack->canRedo();
}

void UndoManager::undo()
{
    if (m_state != State::Idle)
        return;
    // The step being collected is closed first, so an undo takes back all of it, including
    // registrations made in this same turn.
    closeOpenStep();
    if (!m_stack->canUndo())
        return;
    m_stack->undo();
    emit didUndoChange();
    emit stateChanged();
}

void UndoManager::redo()
{
    if (m_state != State::Idle)
        return;
    closeOpenStep();
    if (!m_stack->canRedo())
        return;
    m_stack->redo();
    emit didRedoChange();
    emit stateChanged();
}

bool UndoManager::isUndoing() const
{
    return m_state == State::Undoing;
}

bool UndoManager::isRedoing() const
{
    return m_state == State::Redoing;
}

bool UndoManager::isCollecting() const
{
    return m_state != State::Idle || m_openStep != nullptr || m_groupingLevel > 0;
}

QString UndoManager::undoActionName() const
{
    return m_stack->undoText();
}

QString UndoManager::redoActionName() const
{
    return m_stack->redoText();
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void UndoManager::closeUndoStep()
{
    if (m_state == State::Idle)
        closeOpenStep();
}

void UndoManager::removeAllActions()
{
    m_openStep = nullptr;
    m_eventGroupOpen = false;
    m_stack->clear();
    emit stateChanged();
}

QUndoStack *UndoManager::undoStack() const
{
    return m_stack;
}

QAction *UndoManager::createUndoAction(QObject *parent) const
{
    auto *action = new QAction(undoMenuItemTitle(), parent);
    action->setShortcut(QKeySequence::Undo);
    action->setEnabled(canUndo());
    auto *self = const_cast<UndoManager *>(this);
    // `action` is the context object, so the connection ends when the action is destroyed; the
    // manager's signal and slot need the non-const pointer.
    connect(self, &UndoManager::stateChanged, action, [self, action] {
        action->setText(self->undoMenuItemTitle());
        action->setEnabled(self->canUndo());
    });
    connect(action, &QAction::triggered, self, &UndoManager::undo);
    return action;
}

QAction *UndoManager::createRedoAction(QObject *parent) const
{
    auto *action = new QAction(redoMenuItemTitle(), parent);
    action->setShortcut(QKeySequence::Redo);
    action->setEnabled(canRedo());
    auto *self = const_cast<UndoManager *>(this);
    connect(self, &UndoManager::stateChanged, action, [self, action] {
        action->setText(self->redoMenuItemTitle());
        action->setEnabled(self->canRedo());
    });
    connect(action, &QAction::triggered, self, &UndoManager::redo);
    return action;
}
