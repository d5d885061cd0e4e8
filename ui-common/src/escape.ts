// Text set into markup as element content. A module of its own, without the renderer: a page
// that only escapes does not load Markdown and the typesetter with it.

// Element content only: quotes stay.
export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}
