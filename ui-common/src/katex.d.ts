// The part of the typesetter the renderer uses (the package brings no types).
declare module 'katex' {
  const katex: {
    renderToString(tex: string, options: Record<string, unknown>): string
  }
  export default katex
}
