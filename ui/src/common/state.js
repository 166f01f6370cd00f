// The sections list's and the notes list's page state, shared with the note session.

export const sidebarState = {
  sections: [], // SectionEntry records in the order list_sections gave
  currentSection: null,
  notes: [], // the NoteEntry records last rendered
  drag: null, // {active, sectionIndex, startY, holdTimer, row}
  suppressSectionClick: false,
  inlineRenameOffered: false,
  sort: { type: 'alpha', direction: 'asc', sectionPath: null, callback: null },
};

export const getCurrentSection = () => sidebarState.currentSection;

// New records replace the old ones; the current section follows its path into the new list.
export function setSections(list) {
  sidebarState.sections = Array.isArray(list) ? list : [];
  const current = sidebarState.currentSection;
  if (current) {
    sidebarState.currentSection = sidebarState.sections.find((s) => s.path === current.path) ?? current;
  }
}

export function clearInlineRenameOffered() {
  sidebarState.inlineRenameOffered = false;
}
