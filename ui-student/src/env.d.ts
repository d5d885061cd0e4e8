declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
declare module 'katex' {
  const katex: {
    renderToString(tex: string, options: Record<string, unknown>): string
  }
  export default katex
}
