/*
 * Watches a line edit through an event filter and its textChanged signal. Focus selects the seed
 * text, and losing focus with an empty field restores it. Each change maps the seed text to an
 * empty query, and sigQueryChanged is emitted only when that query differs.
 */
#include "seedtextfield.h"

#include <QFocusEvent>
#include <QLineEdit>

SeedTextField::SeedTextField(QLineEdit *field)
    : QObject(field)
    , m_field(field)
    , m_seed(field->text())
{
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this, &SeedTextField::onTextChanged);
}

QString SeedTextField::query() const
{
    return m_query;
}

bool SeedTextField::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (m_field->text() == m_seed) {
            // A click places the cursor after focusing, undoing a selection
            // made now; select when that click ends instead.
            if (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
                m_selectOnRelease = true;
            else
                m_field->selectAll();
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_selectOnRelease) {
            m_selectOnRelease = false;
            m_field->selectAll();
        }
        break;
    case QEvent::FocusOut:
        m_selectOnRelease = false;
        if (m_field->text().isEmpty())
            m_field->setText(m_seed);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SeedTextField::onTextChanged(const QString &text)
{
    // Clearing "abc" emits one empty query. The seed restored on focus out maps to that same empty
    // query, so nothing more is emitted.
    const QString query = text == m_seed ? QString() : text;
    if (query == m_query)
        return;
    m_query = query;
    emit sigQueryChanged(query);
}
