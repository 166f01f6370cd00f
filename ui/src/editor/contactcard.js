// The contact card of notes in contact sections.
import { icon, element } from './icons.js';
import { isOpenableUrl, openLink } from './links.js';

export function formatBirthday(text) {
  const date = new Date(`${text}T00:00:00`);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(undefined, { month: 'long', day: 'numeric', year: 'numeric' });
}

// A target the system opener would refuse is shown as plain text rather than as a dead link.
function valueNode(value, target) {
  if (target === null || !isOpenableUrl(target)) return element('span', 'contact-value', value);
  const link = element('a', 'contact-link', value);
  link.href = target;
  link.rel = 'noopener noreferrer';
  link.addEventListener('click', (event) => {
    event.preventDefault();
    openLink(target);
  });
  // A middle click would otherwise open the address in a new page.
  link.addEventListener('auxclick', (event) => event.preventDefault());
  return link;
}

function fieldLine(iconName, value, target, label) {
  const line = element('div', 'contact-field');
  line.appendChild(icon(iconName, 14, 'contact-field-icon'));
  line.appendChild(valueNode(value, target));
  if (label) line.appendChild(element('span', 'contact-label', `(${label})`));
  return line;
}

export function renderContactCard(card) {
  const container = document.getElementById('contact-card');
  if (!container) return;
  if (!card) {
    container.classList.add('hidden');
    container.replaceChildren();
    return;
  }
  container.classList.remove('hidden');
  const inner = element('div', 'contact-card-inner');
  if (card.title) inner.appendChild(element('div', 'contact-name', card.title));
  const company = [card.company, card.role].filter(Boolean).join(' \u00b7 ');
  if (company) inner.appendChild(element('div', 'contact-company', company));

  const fields = element('div', 'contact-fields');
  for (const email of card.emails || []) {
    fields.appendChild(fieldLine('mail', email.value, `mailto:${email.value}`, email.label));
  }
  for (const phone of card.phones || []) {
    // Spaces group the digits for reading; a telephone address holds none.
    fields.appendChild(fieldLine('phone', phone.value, `tel:${String(phone.value).replace(/\s+/g, '')}`, phone.label));
  }
  if (card.birthday) {
    const line = element('div', 'contact-field');
    line.appendChild(icon('cake', 14, 'contact-field-icon'));
    line.appendChild(element('span', 'contact-value', formatBirthday(card.birthday)));
    fields.appendChild(line);
  }
  for (const address of card.addresses || []) {
    fields.appendChild(fieldLine('pin', address.value, null, address.label));
  }
  for (const social of card.social || []) {
    fields.appendChild(fieldLine('link', social.value, social.value, social.label));
  }
  inner.appendChild(fields);
  container.replaceChildren(inner);
}
