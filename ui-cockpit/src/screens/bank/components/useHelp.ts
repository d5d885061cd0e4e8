// The quick guides behind the editors' help buttons.
import { useWorkflowHelp } from '../../../shared/freigabe'

export function useQuickGuide() {
  const help = useWorkflowHelp()
  return (topic: 'markdown' | 'latex') => help.zeigen(topic)
}
