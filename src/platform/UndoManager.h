#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QUndoStack;
class UndoStep;

// The undo history of a document, on top of a QUndoStack.
//
// Registration works by partners, as the document's list operations expect: an operation registers the
// function that reverses it (usually a call of its partner operation with the same record) and names the
// action. Where a registration lands depends on what is running:
//   - while an undo is performed, it records the redo step of the step being undone;
//   - while a redo is performed, it records the undo step of the step being redone;
//   - otherwise it adds to the open step, or opens a new one, and the redo history is dropped.
// So a partner that registers its own partner again makes a change undoable and redoable any number of
// times. A step is undone by calling its registered functions in the reverse order of registration.
//
// Grouping: all registrations inside an explicit beginUndoGrouping()/endUndoGrouping() pair form one step
// (pairs nest; only the outermost pair counts). Outside an explicit group, with groupsByEvent() on (the
// default), the registrations of one turn of the event loop form one step: the step closes when control
// returns to the event loop, or when undo()/redo() is called. With groupsByEvent() off, each registration
// outside an explicit group is a step of its own. A group in which nothing was registered leaves no step.
//
// The action name set while a step is collected names it: "Add File" gives the menu titles
// "Undo Add File" and, once undone, "Redo Add File". An undone step that registered no new action name
// keeps the name it had.
//
// Main thread only.
class UndoManager : public QObject
{
    Q_OBJECT
public:
    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    void registerUndo(std::function<void()> partner);
    void setActionName(const QString &actionName);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const;
    bool groupsByEvent() const;
    void setGroupsByEvent(bool groupsByEvent);

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool isUndoing() const;
    bool isRedoing() const;
    // True while a step is being collected: inside a group, or inside an undo or redo.
    bool isCollecting() const;

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo %1" / "Redo %1", or "Undo" / "Redo" when the step has no name.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    // Ends the step being collected now, so that the next registration starts a new one. The document
    // does this when it is saved: later changes must not join the step that the saved state includes.
    void closeUndoStep();

    // Drops the whole history (the document does this when it reverts to the saved file).
    void removeAllActions();

    // The stack behind the history, for Edit menus (QUndoStack::createUndoAction) and for the clean state
    // that tells whether the document matches its file. (The stack's own createUndoAction() misses a name
    // set after the registration; menus should use the factories below.)
    QUndoStack *undoStack() const;
    // Edit-menu actions whose titles follow undoMenuItemTitle()/redoMenuItemTitle().
    QAction *createUndoAction(QObject *parent) const;
    QAction *createRedoAction(QObject *parent) const;

signals:
    // A new step was closed (registrations made outside undo and redo).
    void didCloseUndoGroup();
    void didUndoChange();
    void didRedoChange();
    // Anything a menu shows changed: a step was added, named, undone or redone, or the history cleared.
    void stateChanged();

private:
    friend class UndoStep;
    enum class State { Idle, Undoing, Redoing };

    void closeOpenStep();
    void scheduleEventClose();

    QUndoStack *m_stack;
    State m_state = State::Idle;
    UndoStep *m_openStep = nullptr;    // pushed, still collecting registrations
    UndoStep *m_runningStep = nullptr; // being undone or redone
    int m_groupingLevel = 0;
    bool m_groupsByEvent = true;
    bool m_eventCloseScheduled = false;
    bool m_eventGroupOpen = false;     // the open step was opened by the event-loop grouping
};
